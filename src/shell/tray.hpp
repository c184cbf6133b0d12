#pragma once
// The notification-area icon: the way back to the hidden window, plus the two
// quick-create entries that ask the hosted app to open its own creation dialog.
#include <string_view>
#include <vector>

#include "platform/menu.hpp"
#include "platform/tray.hpp"
#include "shell/app_handle.hpp"

namespace corvella::shell {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Corvella";

// The hosted app listens for this page event on its window object.
inline constexpr std::string_view kQuickCreateTaskScript =
    "window.dispatchEvent(new CustomEvent('tarnwick:quick-create',{detail:{kind:'task'}}))";
inline constexpr std::string_view kQuickCreateEventScript =
    "window.dispatchEvent(new CustomEvent('tarnwick:quick-create',{detail:{kind:'event'}}))";

// What "New task" does (the quick-add shortcut does it too): the window shown,
// unminimised and focused, then the page told to open its task dialog.
void new_task(const AppHandle& handle);

// "Open Corvella", "New task", "New event", separator, "Quit".
std::vector<platform::MenuItem> tray_menu();

// The icon's attributes, handlers bound to `handle`. Fails when the context has no
// default window icon.
Result<platform::TrayOptions> tray_options(const AppHandle& handle);

// Builds the icon through the window shell.
Result<void> build_tray(const AppHandle& handle);

// A tray menu selection. Unknown identifiers (the app menu's included) do nothing.
void handle_tray_menu(const AppHandle& handle, std::string_view id);

// Every pointer event on the icon; only a left-button release brings the window back.
void handle_tray_click(const AppHandle& handle, const platform::TrayEvent& event);

}  // namespace corvella::shell
