#pragma once
// Closing hides, a second launch brings the window forward, only the quit paths end.
#include <string>
#include <vector>

#include "platform/window.hpp"
#include "shell/app_handle.hpp"

namespace corvella::shell {

// Registered for every event of every window: the main window's close request hides it
// and is cancelled, so its page lives on in the background. With no tray host on the
// desktop the window is minimised instead, so the task bar can still bring it back.
void handle_window_event(const AppHandle& handle, platform::Window& window, platform::WindowEvent& event);

// A second launch handed over its arguments and working folder; both are ignored. The
// main window comes forward with the activation that launch was started with.
void handle_second_launch(const AppHandle& handle, const std::vector<std::string>& args, const std::string& cwd,
                          const platform::LaunchActivation& activation = {});

// Show, unminimise, focus: all three always issued, every failure dropped.
void show_main_window(const AppHandle& handle);

// The tray host went away: a main window hidden in the tray would be out of reach, so it
// comes back minimised, to the task bar. A window on screen is left as it is.
void bring_back_without_tray(const AppHandle& handle);

// Fire and forget in whatever page the main webview shows.
void run_in_main_webview(const AppHandle& handle, std::string_view script);

// Ends the process at once with `code`: standard streams flushed, no static destructors
// (they could run under a GLib callback still on the stack).
[[noreturn]] void end_process_now(int code);

// Ends the loop with `code`. If that cannot be delivered, runs the window shell's
// clean-up and then `end` (tests pass their own to watch the order).
using ProcessEnd = void (*)(int code);
void quit_application(const AppHandle& handle, int code, ProcessEnd end = &end_process_now);

}  // namespace corvella::shell
