#pragma once
// The window shell as the rest of the code sees it: event loop, windows, menus, tray and
// the serving of embedded pages. One backend per OS implements it; unit tests use a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/menu.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace corvella::platform {

struct Asset {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

// Answers a request for a path of the local origin.
using AssetHandler = std::function<std::optional<Asset>(std::string_view path)>;

struct AppOptions {
  std::string identifier;    // names the webview profile folder
  std::string local_scheme;  // scheme of the local origin, e.g. "corvella"
  AssetHandler assets;
  // The theme the windows are made with. Where the toolkit themes a whole process (GTK),
  // the backend starts in it, so the toolkit does not load one theme and then another.
  Theme theme = Theme::Light;
};

// A key chord bound for the whole desktop: what it is for and what runs on it.
struct GlobalShortcutOptions {
  std::string id;           // stays the same across launches: a desktop keeps the user's choice under it
  std::string description;  // what it does, for a desktop that shows its shortcuts to the user
  // Runs on the loop thread at each press, whichever program has the keyboard.
  std::function<void()> on_pressed;
  // A refusal that comes after set_global_shortcut returned (a desktop asked over the
  // bus answers later): at most once, on the loop thread, and nothing is bound then.
  std::function<void(const Error&)> on_refused;
};

class Application {
 public:
  virtual ~Application() = default;

  // Runs the event loop on the calling thread. `on_ready` runs once on the loop thread
  // when the loop starts. Returns the exit code the loop ended with.
  virtual int run(std::function<void()> on_ready) = 0;
  // Asks the loop to end with `code`. Fails when the loop is not running.
  virtual Result<void> request_exit(int code) = 0;
  // Last-resort path when an exit request cannot be delivered: hides the windows and
  // runs the pre-exit handlers; the caller then ends the process.
  virtual void cleanup_before_exit() = 0;
  // Runs `fn` on the loop thread. Thread-safe.
  virtual void post(std::function<void()> fn) = 0;
  // Handlers run in order on the loop thread when the loop ends (or in cleanup_before_exit).
  virtual void on_exit(std::function<void()> fn) = 0;

  virtual Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual void add_window_event_handler(WindowEventHandler handler) = 0;
  // Handlers run in order on the loop thread each time a window has been built, before
  // create_window returns (the window-state service restores the window here).
  virtual void on_window_created(std::function<void(Window&)> handler) = 0;

  virtual Result<void> set_menu(std::vector<MenuItem> menu, MenuHandler handler) = 0;
  virtual Result<void> create_tray(TrayOptions options) = 0;
  // Whether something on the desktop shows the tray icon now (on Linux: a
  // StatusNotifierWatcher on the session bus). Without one, a hidden window could not be
  // brought back.
  virtual bool tray_host_present() const = 0;
  // Binds `chord` for the whole desktop. One chord per process. Fails when another
  // program holds the chord or the display gives no way to bind one; the shell goes on
  // without it then. Where the desktop answers later, its refusal comes through
  // `on_refused`.
  virtual Result<void> set_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options) = 0;
};

std::unique_ptr<Application> make_application(AppOptions options);

}  // namespace corvella::platform
