/*
 * Keeps the main window reachable through closes, second launches and a lost tray, and ends the
 * process on request. Apart from the close handler, which is given its window, the window
 * functions look it up by label on each call and do nothing when there is none. Failures of show,
 * hide, minimise and focus are dropped, so a later step still runs after an earlier one fails.
 */
#include "shell/lifecycle.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/app_links.hpp"
#include "shell/main_window.hpp"

namespace corvella::shell {

void handle_window_event(const AppHandle& handle, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested || !event.close) return;
  if (window.label() != kMainLabel) return;
  // Asked at every close: a panel may come or go while the shell runs.
  if (handle.platform().tray_host_present()) (void)window.hide();
  else (void)window.minimize();
  // Reached after either branch, so the close is cancelled even when hiding or minimising failed.
  event.close->prevent();
}

void handle_second_launch(const AppHandle& handle, const std::vector<std::string>& args, const std::string&,
                          const platform::LaunchActivation& activation) {
  // Handed over before show_main_window, so the window already has the activation when focus is
  // requested.
  if (!activation.empty())
    if (auto window = handle.platform().window(kMainLabel)) window->use_launch_activation(activation);
  show_main_window(handle);
  // A link the launch carried opens once the window is in front.
  open_link_from_arguments(handle, args);
}

void show_main_window(const AppHandle& handle) {
  auto window = handle.platform().window(kMainLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void bring_back_without_tray(const AppHandle& handle) {
  auto window = handle.platform().window(kMainLabel);
  if (!window) return;
  auto visible = window->is_visible();
  // A failed visibility query counts as visible: only a window known to be hidden is changed.
  if (!visible || *visible) return;
  (void)window->show();
  (void)window->minimize();
}

void run_in_main_webview(const AppHandle& handle, std::string_view script) {
  auto window = handle.platform().window(kMainLabel);
  if (!window) return;
  (void)window->webview().evaluate_script(script);
}

void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void quit_application(const AppHandle& handle, int code, ProcessEnd end) {
  // Once the exit request is accepted, clean-up and `end` must not run here.
  if (handle.platform().request_exit(code)) return;
  handle.platform().cleanup_before_exit();
  end(code);
}

}  // namespace corvella::shell
