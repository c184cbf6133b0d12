#include "platform/menu.hpp"

#include "platform/accelerator.hpp"

namespace corvella::platform {

const std::vector<StandardEntry>& standard_entries() {
  using B = StandardBehaviour;
  // NOTE: on Linux the edit shortcuts are shown, not bound: the keys go to the page as
  // typed, so its own handlers and the engine's editing keys stay as they are.
  static const std::vector<StandardEntry> entries{
      {StandardAction::Quit, "&Exit", "", "", B::Exit, B::Exit},
      {StandardAction::Undo, "Undo", "Ctrl+Z", "undo", B::EditingCommand, B::SendShortcut},
      {StandardAction::Redo, "Redo", "Ctrl+Y", "redo", B::EditingCommand, B::SendShortcut},
      {StandardAction::Cut, "Cu&t", "Ctrl+X", "cut", B::EditingCommand, B::SendShortcut},
      {StandardAction::Copy, "&Copy", "Ctrl+C", "copy", B::EditingCommand, B::SendShortcut},
      {StandardAction::Paste, "&Paste", "Ctrl+V", "paste", B::EditingCommand, B::SendShortcut},
      {StandardAction::SelectAll, "Select &All", "Ctrl+A", "select_all", B::EditingCommand, B::SendShortcut},
      // The Windows entry has no action of its own; on Linux it switches full screen.
      {StandardAction::Fullscreen, "Toggle Full Screen", "", "", B::ToggleFullscreen, B::NoAction},
  };
  return entries;
}

const StandardEntry& standard_entry(StandardAction action) {
  for (const auto& e : standard_entries())
    if (e.action == action) return e;
  // Every enumerator has a row (the menu table test walks them all); were one missing,
  // its entry would do nothing rather than act as another.
  static const StandardEntry none{action, "", "", "", StandardBehaviour::NoAction, StandardBehaviour::NoAction};
  return none;
}

Result<void> check_menu_accelerators(const std::vector<MenuItem>& menu) {
  for (const auto& item : menu) {
    if (item.kind == MenuItem::Kind::Plain && !item.accelerator.empty())
      if (auto a = parse_accelerator(item.accelerator); !a) return std::unexpected(a.error());
    if (auto r = check_menu_accelerators(item.children); !r) return r;
  }
  return {};
}

std::string display_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') out.push_back('&'), ++i;
      continue;
    }
    out.push_back(label[i]);
  }
  return out;
}

}  // namespace corvella::platform
