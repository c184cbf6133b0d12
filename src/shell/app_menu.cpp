#include "shell/app_menu.hpp"

#include "platform/os.hpp"
#include "shell/lifecycle.hpp"

namespace corvella::shell {

using platform::MenuItem;
using platform::StandardAction;

Result<std::vector<MenuItem>> build_app_menu(const AppHandle&) {
  // Built in the order the entries come into being; the bar order is File, Edit, View, Help.
  MenuItem quit = MenuItem::standard(StandardAction::Quit, "Quit Corvella");
  MenuItem file = MenuItem::submenu("File", {quit});
  MenuItem reload = MenuItem::plain("reload", "Reload", "CmdOrCtrl+R");
  // The window shell's full-screen entry switches the window's full screen. The menu bar
  // stays inside the window in full screen, so the same entry always switches back.
  MenuItem fullscreen = MenuItem::standard(StandardAction::Fullscreen, "Toggle Fullscreen");
  MenuItem view = MenuItem::submenu("View", {reload, fullscreen});
  MenuItem edit = MenuItem::submenu(
      "Edit", {MenuItem::standard(StandardAction::Undo), MenuItem::standard(StandardAction::Redo), MenuItem::separator(),
               MenuItem::standard(StandardAction::Cut), MenuItem::standard(StandardAction::Copy),
               MenuItem::standard(StandardAction::Paste), MenuItem::standard(StandardAction::SelectAll)});
  MenuItem help = MenuItem::submenu("Help", {MenuItem::plain("help", "Corvella Help")});
  return std::vector<MenuItem>{file, edit, view, help};
}

std::string documentation_url(const config::Context& context) {
  return "https://" + context.hosts().apex + "/docs";
}

void handle_app_menu(const AppHandle& handle, std::string_view id) {
  if (id == "help") {
    (void)platform::open_url(documentation_url(handle.config()));
  } else if (id == "reload") {
    run_in_main_webview(handle, kReloadScript);
  }
}

}  // namespace corvella::shell
