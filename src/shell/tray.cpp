#include "shell/tray.hpp"

#include <array>

#include "shell/lifecycle.hpp"
#include "shell/recovery.hpp"

namespace corvella::shell {
namespace {

using platform::MenuItem;
using platform::TrayEvent;

using TrayAction = void (*)(const AppHandle&);

// One row per menu entry serves both the menu and the handler; a row without an id is
// a separator.
struct TrayEntry {
  std::string_view id;
  std::string_view label;
  TrayAction action;
};

void quick_create(const AppHandle& handle, std::string_view script) {
  show_main_window(handle);
  // A fresh lookup: nothing is carried over from bringing the window forward.
  quick_create_in_main_webview(handle, script);
}

constexpr std::array kTrayEntries{
    TrayEntry{"show", "Open Corvella", [](const AppHandle& h) { show_main_window(h); }},
    TrayEntry{"new_task", "New task", &new_task},
    TrayEntry{"new_event", "New event", [](const AppHandle& h) { quick_create(h, kQuickCreateEventScript); }},
    TrayEntry{{}, {}, nullptr},
    TrayEntry{"quit", "Quit", [](const AppHandle& h) { quit_application(h, 0); }},
};

}  // namespace

void new_task(const AppHandle& handle) { quick_create(handle, kQuickCreateTaskScript); }

std::vector<MenuItem> tray_menu() {
  std::vector<MenuItem> menu;
  for (const auto& entry : kTrayEntries)
    menu.push_back(entry.id.empty() ? MenuItem::separator()
                                    : MenuItem::plain(std::string(entry.id), std::string(entry.label)));
  return menu;
}

Result<platform::TrayOptions> tray_options(const AppHandle& handle) {
  auto menu = tray_menu();
  const auto icon = handle.config().default_window_icon();
  if (!icon) return fail("the compiled-in context has no default window icon");
  platform::TrayOptions options;
  options.id = std::string(kTrayId);
  options.icon_rgba.assign(icon->rgba.begin(), icon->rgba.end());
  options.icon_width = icon->width;
  options.icon_height = icon->height;
  options.tooltip = std::string(kTrayTooltip);
  options.menu = std::move(menu);
  options.menu_on_left_click = false;
  options.on_menu = [handle](std::string_view id) { handle_tray_menu(handle, id); };
  options.on_event = [handle](const TrayEvent& event) { handle_tray_click(handle, event); };
  options.on_host_changed = [handle](bool present) {
    if (!present) bring_back_without_tray(handle);
  };
  return options;
}

Result<void> build_tray(const AppHandle& handle) {
  auto options = tray_options(handle);
  if (!options) return std::unexpected(options.error());
  return handle.platform().create_tray(std::move(*options));
}

void handle_tray_menu(const AppHandle& handle, std::string_view id) {
  for (const auto& entry : kTrayEntries) {
    if (!entry.id.empty() && entry.id == id) {
      entry.action(handle);
      return;
    }
  }
}

void handle_tray_click(const AppHandle& handle, const TrayEvent& event) {
  // A double click arrives as its own event after the clicks that made it; its second
  // left release already came through as a Click.
  if (event.kind == TrayEvent::Kind::Click && event.button == TrayEvent::Button::Left &&
      event.phase == TrayEvent::Phase::Release)
    show_main_window(handle);
}

}  // namespace corvella::shell
