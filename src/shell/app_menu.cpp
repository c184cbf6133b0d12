#include "shell/app_menu.hpp"

#include <array>

#include "platform/os.hpp"
#include "shell/lifecycle.hpp"
#include "shell/recovery.hpp"

namespace corvella::shell {
namespace {

using platform::MenuItem;
using platform::StandardAction;

// The menu's own entries, one row each for the builder and the handler. Standard
// entries (quit, editing, full screen) act inside the window shell and have no row.
struct PlainEntry {
  std::string_view id;
  std::string_view label;
  std::string_view accelerator;
  void (*action)(const AppHandle&);
};

constexpr std::array kPlainEntries{
    PlainEntry{"reload", "Reload", "CmdOrCtrl+R", [](const AppHandle& h) { reload_main_webview(h); }},
    PlainEntry{"help", "Corvella Help", "",
               [](const AppHandle& h) { (void)platform::open_url(documentation_url(h.config())); }},
};

MenuItem plain_entry(std::string_view id) {
  for (const auto& entry : kPlainEntries)
    if (entry.id == id)
      return MenuItem::plain(std::string(entry.id), std::string(entry.label), std::string(entry.accelerator));
  return MenuItem::separator();  // unreachable: every caller names a row of the table
}

}  // namespace

Result<std::vector<MenuItem>> build_app_menu(const AppHandle&) {
  // Built in the order the entries come into being; the bar order is File, Edit, View, Help.
  MenuItem quit = MenuItem::standard(StandardAction::Quit, "Quit Corvella");
  MenuItem file = MenuItem::submenu("File", {quit});
  MenuItem reload = plain_entry("reload");
  // The window shell's full-screen entry switches the window's full screen. The menu bar
  // stays inside the window in full screen, so the same entry always switches back.
  MenuItem fullscreen = MenuItem::standard(StandardAction::Fullscreen, "Toggle Fullscreen");
  MenuItem view = MenuItem::submenu("View", {reload, fullscreen});
  MenuItem edit = MenuItem::submenu(
      "Edit", {MenuItem::standard(StandardAction::Undo), MenuItem::standard(StandardAction::Redo),
               MenuItem::separator(), MenuItem::standard(StandardAction::Cut), MenuItem::standard(StandardAction::Copy),
               MenuItem::standard(StandardAction::Paste), MenuItem::standard(StandardAction::SelectAll)});
  MenuItem help = MenuItem::submenu("Help", {plain_entry("help")});
  return std::vector<MenuItem>{file, edit, view, help};
}

std::string documentation_url(const config::Context& context) { return "https://" + context.hosts().apex + "/docs"; }

void handle_app_menu(const AppHandle& handle, std::string_view id) {
  for (const auto& entry : kPlainEntries)
    if (entry.id == id) return entry.action(handle);
}

}  // namespace corvella::shell
