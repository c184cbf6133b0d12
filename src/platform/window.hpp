#pragma once
// A top-level window hosting one webview. All requests run on the loop thread; callers on
// other threads go through Application::post.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messenger.hpp"
#include "platform/types.hpp"
#include "platform/webview.hpp"
#include "platform/zoom.hpp"
#include "support/result.hpp"

namespace corvella::platform {

struct InitScript {
  std::string source;
};

// What the backend does after a process failure, as the shell decided it.
struct Recovery {
  enum class Action {
    Ignore,    // nothing: the engine brings the process back itself
    Load,      // a fresh load of `url` in the same view
    Recreate,  // a new engine and view in the same window (the old ones are gone), then `url`
  } action = Action::Ignore;
  std::string url;
  // When set, the page scripts are replaced with these before the load (a fresh invoke key).
  std::optional<std::vector<InitScript>> init_scripts;
};

// Runs on the loop thread when an engine process behind the page failed.
using ProcessFailedHook = std::function<Recovery(ProcessFailure failure)>;
// Runs on the loop thread for each commit and finish of a top-document load.
using PageLoadHook = std::function<void(PageLoad load, std::string_view url)>;

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // first page, e.g. the local origin's "index.html"
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  Theme theme = Theme::Light;
  std::optional<Rgba> background;
  std::string user_agent;
  bool file_drop = true;  // files dropped on the window reach the page; the shell turns it off
  NavigationHook on_navigation;
  // The same decision without its side effects. When set, a load the policy would refuse
  // that may be a frame's own (see the backend) is first checked against the page's frames.
  NavigationHook navigation_stays;
  NewWindowHook on_new_window;
  LoadFailedHook on_load_failed;
  // "Open Link in Browser" chosen in the context menu (platform/context_menu.hpp).
  std::function<void(std::string_view url)> on_open_link_outside;
  ProcessFailedHook on_process_failed;
  PageLoadHook on_page_load;
  // A page process that has shown no sign of life for this long is ended, and reported
  // as Unresponsive. Zero: no watchdog.
  std::chrono::milliseconds unresponsive_limit{0};
  // The page zoom the view starts with, and the zoom gestures (platform/zoom.hpp) the
  // user makes in it: the hook decides the new factor and sets it.
  double zoom = kDefaultZoomLevel;
  std::function<void(ZoomCommand)> on_zoom;
  // Scripts run in every top-level page before its own scripts, in order.
  std::vector<InitScript> init_scripts;
  // The per-launch key the init scripts give the page (the bridge checks it, not the
  // backend), and the handler the transport hands every message to.
  std::string invoke_key;
  IpcTransportHandler on_ipc;
  // A call whose message is larger than this (UTF-8 bytes, sender's address included) is
  // answered with `ipc_too_large` by the page side of the transport, without crossing.
  std::size_t ipc_max_bytes = 0;  // 0: no limit there
  std::string ipc_too_large;
  // What the transport sends the page's messenger is framed by this codec; required with
  // `on_ipc`.
  const MessengerCodec* ipc_codec = nullptr;
};

struct CloseRequest {
  bool cancelled = false;
  void prevent() { cancelled = true; }
};

struct WindowEvent {
  // The GTK backend raises the first five kinds; the others are for backends that see them.
  enum class Kind { CloseRequested, Moved, Resized, Focused, Unfocused, ScaleFactorChanged, ThemeChanged, Destroyed };
  Kind kind;
  CloseRequest* close = nullptr;  // set for CloseRequested only
  PhysicalPosition position{};    // Moved
  PhysicalSize size{};            // Resized
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Webview& webview() = 0;

  // Requests.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  virtual Result<void> set_position(PhysicalPosition pos) = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
  // Raises a close request through the window-event handlers, as the system's close would.
  virtual void request_close() = 0;
  // The next set_focus presents the window with the activation another launch handed
  // over, so the desktop treats it as that launch's own request (a Wayland compositor
  // raises a window only with a token). Backends with no use for it ignore it.
  virtual void use_launch_activation(const LaunchActivation&) {}
  // Whether the system tells this window where it is on the screen. Wayland does not: a
  // window there has no global position to read, and moves are the compositor's.
  virtual bool position_known() const { return true; }
  // Runs `fn` on the loop thread once the window's first page load has been started, so
  // work that can wait stays off the way to the window's first frame and that load.
  // Backends that start the load with the window run it at once.
  virtual void after_first_load_started(std::function<void()> fn) { fn(); }

  // Queries.
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<bool> is_always_on_top() const = 0;
  virtual Result<bool> is_enabled() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<Theme> theme() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  // The smallest inner size the window accepts, in physical pixels, if it has one.
  virtual std::optional<PhysicalSize> min_inner_size() const { return std::nullopt; }
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) const = 0;
  virtual Result<PhysicalPosition> cursor_position() const = 0;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

}  // namespace corvella::platform
