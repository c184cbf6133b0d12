#pragma once
// Menus described as data. The backend builds the native menus from the tree; plain
// entries reach the handler by identifier, standard entries act inside the backend.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::platform {

enum class StandardAction { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen };

// What a standard entry does when chosen, which differs by platform.
enum class StandardBehaviour {
  NoAction,
  Exit,              // ends the event loop with code 0
  ToggleFullscreen,  // the window's full-screen switch
  EditingCommand,    // the page's editing command of that name (Linux)
  SendShortcut,      // synthesises the accelerator's key presses (Windows)
};

// One row per standard action: the facts every backend builds its entry from.
struct StandardEntry {
  StandardAction action;
  std::string_view label;            // the default label; "&" marks the access key
  std::string_view accelerator;      // shown beside the label; the keys reach the page as typed
  std::string_view editing_command;  // for StandardBehaviour::EditingCommand
  StandardBehaviour on_linux;
  StandardBehaviour on_windows;
};

// The row of `action`; every action has exactly one.
const StandardEntry& standard_entry(StandardAction action);
const std::vector<StandardEntry>& standard_entries();

struct MenuItem {
  enum class Kind { Plain, Standard, Separator, Submenu };
  Kind kind = Kind::Plain;
  std::string id;           // plain entries: the identifier handed to the handler
  std::string label;        // "&" marks the access key and is not shown
  std::string accelerator;  // e.g. "CmdOrCtrl+R"; standard entries use the backend's default when empty
  bool enabled = true;
  StandardAction action = StandardAction::Quit;  // Kind::Standard only
  std::vector<MenuItem> children;                // Kind::Submenu only

  static MenuItem plain(std::string id, std::string label, std::string accel = {}) {
    return {Kind::Plain, std::move(id), std::move(label), std::move(accel)};
  }
  static MenuItem standard(StandardAction a, std::string label = {}) {
    MenuItem m{Kind::Standard, {}, std::move(label)};
    m.action = a;
    return m;
  }
  static MenuItem separator() { return {Kind::Separator}; }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    MenuItem m{Kind::Submenu, {}, std::move(label)};
    m.children = std::move(items);
    return m;
  }
};

using MenuHandler = std::function<void(std::string_view id)>;

// The label as shown: "&" access-key markers removed ("&&" is a literal "&").
std::string display_label(std::string_view label);

// Fails with the accelerator parser's error for the first accelerator of a plain entry
// (anywhere in the tree) that cannot be bound.
Result<void> check_menu_accelerators(const std::vector<MenuItem>& menu);

}  // namespace corvella::platform
