#pragma once
// The shell's own context menu, in place of the browser's (no Back, Reload, Open Link in
// New Window, Inspect...): described once, as data, from what the pointer is on. Each
// backend builds it from its engine's menu: an engine item that does an entry's job is
// kept (its action, label and enabled state are the engine's), the rest the backend makes.
#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform {

// What the menu was opened on, as the engine reports it.
struct ContextMenuTarget {
  bool editable = false;       // a text field or other editable content
  bool has_selection = false;  // text is selected
  bool misspelled = false;     // the engine offers spelling items for the word
  std::string link_url;        // the link's resolved address; empty when not on a link
  bool image = false;
};

enum class ContextEntry {
  SpellingSuggestions,  // the engine's own spelling items for the word, as they are
  AddToDictionary,
  OpenLinkInBrowser,  // the link handed to the user's browser (or mail, dialer) by the shell
  CopyLinkAddress,
  CopyImage,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Separator,
};

// The entries, in order: spelling, link, image, editing. Groups are separated; there is
// never a leading, trailing or doubled separator. Empty: no menu at all.
std::vector<ContextEntry> context_menu_entries(const ContextMenuTarget& target);

// The label of an entry the shell makes itself ("Open Link in Browser"...); empty for
// the engine's spelling items and separators.
std::string_view context_entry_label(ContextEntry entry);

// Whether "Open Link in Browser" is offered for a link: the kinds of address the shell
// hands out (web, mail, telephone), never script or file addresses.
bool opens_outside(std::string_view link_url);

}  // namespace corvella::platform
