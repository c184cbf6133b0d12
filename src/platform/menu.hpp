#pragma once
// Menus described as data. The backend builds the native menus from the tree; plain
// entries reach the handler by identifier, standard entries act inside the backend.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform {

enum class StandardAction { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen };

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

}  // namespace corvella::platform
