/*
 * Implements the platform's application, window and webview interfaces in memory, so shell code
 * can run in a test without a display. A logged request is recorded before its failure switch is
 * read, so refused ones show up too; one that passes updates plain fields the test can read.
 * Window events go the other way: emit() hands them to the registered handlers, and
 * request_close() acts on their answer. Posted work waits in a queue until run() or drain() takes
 * it. BorrowedApplication forwards to a fake owned elsewhere, and FakeOs declares the state and
 * log of the OS services.
 */
#pragma once
// A recording stand-in for the window shell: every request lands in one ordered log,
// so tests can check what the shell asked for and in which order.
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.hpp"
#include "platform/notifications.hpp"
#include "platform/os.hpp"
#include "platform/single_instance.hpp"

namespace corvella::testing {

// Entries may come from several threads, so each access takes the mutex. That mutex also makes the
// log neither copyable nor movable, which is why windows hold a reference to the application's
// log.
class FakeLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a snapshot copied under the lock, so a test can walk it while other threads still add
  // entries.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Plays both the window and its page: webview() returns this same object, so window and page
// requests share one label, one log and one set of failure switches. It refers to its
// application's log, so a window must not be used after its FakeApplication is gone.
class FakeWindow final : public platform::Window, public platform::Webview {
 public:
  FakeWindow(platform::WindowOptions options, FakeLog& log) : options_(std::move(options)), log_(log) {}

  const platform::WindowOptions& options() const { return options_; }
  // Make the next requests of this name fail, to test that failures are dropped.
  std::map<std::string, bool> failing;
  bool maximized = false, minimized = false, visible = true, focused = true, fullscreen = false;
  // Geometry in physical pixels; set_size and set_position change it. Monitors are what
  // available_monitors() answers.
  std::optional<platform::PhysicalSize> size;
  platform::PhysicalPosition position{10, 20};
  std::optional<bool> decorated;
  platform::PhysicalSize frame{};  // outer size minus inner size
  bool knows_position = true;      // false: a window that is never told its place (Wayland)
  std::vector<platform::Monitor> monitors;
  // Make the next queries of this name fail ("is_maximized", "inner_size", ...).
  std::map<std::string, bool> failing_query;
  // Runs after each request is logged, e.g. to raise the event a real window would.
  std::function<void(const std::string& name)> on_request;
  std::vector<std::string> scripts;
  std::optional<std::int64_t> badge;

  const std::string& label() const override { return options_.label; }
  platform::Webview& webview() override { return *this; }

  Result<void> show() override {
    return request("show", [&] { visible = true; });
  }
  Result<void> hide() override {
    return request("hide", [&] { visible = false; });
  }
  Result<void> minimize() override {
    return request("minimize", [&] { minimized = true; });
  }
  Result<void> unminimize() override {
    return request("unminimize", [&] { minimized = false; });
  }
  Result<void> maximize() override {
    return request("maximize", [&] { maximized = true; });
  }
  Result<void> unmaximize() override {
    return request("unmaximize", [&] { maximized = false; });
  }
  Result<void> toggle_maximize() override {
    return request("toggle_maximize", [&] { maximized = !maximized; });
  }
  Result<void> set_focus() override {
    return request("set_focus", [&] { focused = true; });
  }
  Result<void> start_dragging() override {
    return request("start_dragging", [] {});
  }
  // The direction isn't logged: entering and leaving both read set_fullscreen:main for a window
  // labelled main, so a test has to look at `fullscreen` to tell them apart.
  Result<void> set_fullscreen(bool on) override {
    return request("set_fullscreen", [&] { fullscreen = on; });
  }
  Result<void> set_size(platform::PhysicalSize s) override {
    return request("set_size", std::to_string(s.width) + "x" + std::to_string(s.height), [&] { size = s; });
  }
  Result<void> set_position(platform::PhysicalPosition p) override {
    return request("set_position", std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; });
  }
  Result<void> set_decorations(bool on) override {
    return request("set_decorations", on ? "true" : "false", [&] { decorated = on; });
  }
  Result<void> set_badge_count(std::optional<std::int64_t> c) override {
    return request("set_badge_count", [&] { badge = c; });
  }
  void request_close() override;  // raises the close request through the app's handlers
  void use_launch_activation(const platform::LaunchActivation& a) override {
    log_.add("activation:" + options_.label + ":" + a.xdg_activation_token + ":" + a.startup_id);
  }
  bool position_known() const override { return knows_position; }

  Result<bool> is_maximized() const override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() const override { return query("is_minimized", minimized); }
  Result<bool> is_visible() const override { return query("is_visible", visible); }
  // Answers directly instead of through query(), so a failing_query entry for is_focused has no
  // effect. The same holds for the other getters that return a plain value, such as title() and
  // theme().
  Result<bool> is_focused() const override { return focused; }
  Result<bool> is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_decorated() const override { return query("is_decorated", decorated.value_or(options_.decorations)); }
  Result<bool> is_resizable() const override { return options_.resizable; }
  Result<bool> is_always_on_top() const override { return false; }
  Result<bool> is_enabled() const override { return true; }
  Result<std::string> title() const override { return options_.title; }
  Result<platform::Theme> theme() const override { return options_.theme; }
  Result<double> scale_factor() const override { return 1.0; }
  Result<platform::PhysicalPosition> inner_position() const override { return platform::PhysicalPosition{10, 20}; }
  Result<platform::PhysicalPosition> outer_position() const override { return query("outer_position", position); }
  // Answers `size` once set_size() or a test has filled it, and until then the creation size cast
  // to whole pixels. The cast applies no scaling, in line with the fixed scale_factor() of 1.0.
  Result<platform::PhysicalSize> inner_size() const override {
    return query("inner_size", size.value_or(platform::PhysicalSize{std::uint32_t(options_.inner_size.width),
                                                                    std::uint32_t(options_.inner_size.height)}));
  }
  Result<platform::PhysicalSize> outer_size() const override {
    auto inner = inner_size();
    // A failing inner_size query fails this one too, with the same error; outer_size has no switch
    // of its own.
    if (!inner) return inner;
    return platform::PhysicalSize{inner->width + frame.width, inner->height + frame.height};
  }
  std::optional<platform::PhysicalSize> min_inner_size() const override {
    if (!options_.min_inner_size) return std::nullopt;
    return platform::PhysicalSize{std::uint32_t(options_.min_inner_size->width),
                                  std::uint32_t(options_.min_inner_size->height)};
  }
  Result<std::optional<platform::Monitor>> current_monitor() const override {
    return std::optional<platform::Monitor>();
  }
  // The primary monitor is the one named "primary" among `monitors`, if any.
  Result<std::optional<platform::Monitor>> primary_monitor() const override {
    for (const auto& m : monitors)
      if (m.name == "primary") return std::optional<platform::Monitor>(m);
    return std::optional<platform::Monitor>();
  }
  Result<std::vector<platform::Monitor>> available_monitors() const override {
    return query("available_monitors", monitors);
  }
  Result<std::optional<platform::Monitor>> monitor_from_point(double, double) const override {
    return std::optional<platform::Monitor>();
  }
  Result<platform::PhysicalPosition> cursor_position() const override { return platform::PhysicalPosition{}; }

  // Logs the whole script before reading the failure switch, while `scripts` keeps only accepted
  // ones. It bypasses request(), so on_request isn't called for a script.
  Result<void> evaluate_script(std::string_view script) override {
    log_.add("eval:" + options_.label + ":" + std::string(script));
    if (failing["evaluate_script"]) return fail("evaluation failed");
    scripts.emplace_back(script);
    return {};
  }
  std::string url() const override { return options_.url; }
  Result<void> reload() override {
    return request("reload", [] {});
  }
  // The address is part of the request name: loading /a logs load_url:/a:main, and `failing` must
  // be keyed with load_url:/a. download(), run_editing_command() and set_zoom() build their names
  // the same way.
  Result<void> load_url(std::string_view url) override {
    return request("load_url:" + std::string(url), [] {});
  }
  Result<void> download(std::string_view url) override {
    return request("download:" + std::string(url), [] {});
  }
  void send_channel_message(std::uint32_t id, std::string text) override {
    log_.add("channel:" + std::to_string(id) + ":" + text);
  }
  // The document the page shows; tests move it on to play a new document.
  std::uint64_t current_document = 0;
  std::uint64_t document() const override { return current_document; }
  // Delivers only to the document on show. With current_document at 2, a message for document 1
  // with id 7 and text x is logged as channel-dropped:7:x; one for document 2 is logged as
  // channel:7:x.
  void send_channel_message(std::uint64_t document, std::uint32_t id, std::string text) override {
    if (document != current_document) {
      log_.add("channel-dropped:" + std::to_string(id) + ":" + text);
      return;
    }
    send_channel_message(id, std::move(text));
  }
  Result<void> run_editing_command(std::string_view command) override {
    return request("edit:" + std::string(command), [] {});
  }
  Result<void> set_zoom(double factor) override {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits, so 1.25 is logged as
    // zoom:1.25:main and 1.0 as zoom:1:main. Tests must match that short form.
    std::snprintf(text, sizeof text, "%g", factor);
    return request("zoom:" + std::string(text), [this, factor] { zoom_ = factor; });
  }
  double zoom() const override { return zoom_; }
  double zoom_ = platform::kDefaultZoomLevel;

  // Not owned; create_window() sets it. While it is null, request_close() reaches no handler and
  // logs the window as closed.
  class FakeApplication* app = nullptr;

 private:
  // The order is fixed: log, failure switch, state change, on_request. A failed request is
  // therefore logged but changes nothing and raises no callback, while a callback that does run
  // already sees the new state, as a real window's event would.
  template <class F>
  Result<void> request(const std::string& name, F apply) {
    log_.add(name + ":" + options_.label);
    if (failing[name]) return fail(name + " failed");
    apply();
    if (on_request) on_request(name);
    return {};
  }
  // A request with a value: logged as name:label:value.
  template <class F>
  Result<void> request(const std::string& name, const std::string& value, F apply) {
    // The value goes into the log only, so a `failing` entry for set_size refuses every size.
    log_.add(name + ":" + options_.label + ":" + value);
    if (failing[name]) return fail(name + " failed");
    apply();
    if (on_request) on_request(name);
    return {};
  }
  // Being const, it searches with find(), since operator[] would insert. A name listed with false
  // passes like an unlisted one. Queries add no log entry, so reading state never disturbs a check
  // on the order of requests.
  template <class T>
  Result<T> query(const std::string& name, T value) const {
    if (auto it = failing_query.find(name); it != failing_query.end() && it->second) return fail(name + " failed");
    return value;
  }

  platform::WindowOptions options_;
  FakeLog& log_;
};

class FakeApplication final : public platform::Application {
 public:
  // Declared ahead of `windows` so that it is destroyed after them, as each window refers to it.
  FakeLog log;
  int exit_code = -1;
  bool exit_fails = false;
  bool cleaned_up = false;
  std::vector<platform::MenuItem> menu;
  platform::MenuHandler menu_handler;
  std::optional<platform::TrayOptions> tray;
  // std::less<> lets window() search by string_view without building a string. No method here
  // removes an entry, so a window logged as closed can still be inspected and its label still
  // counts as taken.
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<platform::WindowEventHandler> handlers;
  std::deque<std::function<void()>> posted;
  // Only stored: neither run() nor cleanup_before_exit() calls them.
  std::vector<std::function<void()>> exit_handlers;

  // Runs `on_ready`, then everything posted until the queue is empty.
  int run(std::function<void()> on_ready) override {
    log.add("run");
    on_ready();
    drain();
    // request_exit() doesn't cut the queue short; the code is returned once all posted work has
    // run. A request with code 3 gives 3, and with no successful request exit_code is still -1,
    // which gives 0.
    return exit_code < 0 ? 0 : exit_code;
  }
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        // The lock covers only taking the task out. fn() runs unlocked because a task may call
        // post(), which locks the same non-recursive mutex. Work posted that way is run by a later
        // turn of this loop.
        std::lock_guard lock(mutex_);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }
  Result<void> request_exit(int code) override {
    log.add("exit:" + std::to_string(code));
    if (exit_fails) return fail("event loop is gone");
    exit_code = code;
    return {};
  }
  void cleanup_before_exit() override {
    log.add("cleanup");
    cleaned_up = true;
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted.push_back(std::move(fn));
  }
  void on_exit(std::function<void()> fn) override { exit_handlers.push_back(std::move(fn)); }

  Result<std::shared_ptr<platform::Window>> create_window(platform::WindowOptions options) override {
    log.add("create_window:" + options.label);
    // The log entry above comes first, so refused attempts are recorded as well. startup_test.cpp
    // matches this error text word for word, as it does the one in set_menu().
    if (fail_create) return fail("window creation failed");
    if (windows.contains(options.label)) return fail("a window with label `" + options.label + "` already exists");
    auto w = std::make_shared<FakeWindow>(std::move(options), log);
    // The back pointer and the map entry are both in place before the created handlers run, so a
    // handler can close the window or find it by label.
    w->app = this;
    windows.emplace(w->label(), w);
    for (auto& h : created_handlers) h(*w);
    return std::shared_ptr<platform::Window>(w);
  }
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  void add_window_event_handler(platform::WindowEventHandler handler) override {
    log.add("window_event_handler");
    handlers.push_back(std::move(handler));
  }
  void on_window_created(std::function<void(platform::Window&)> handler) override {
    created_handlers.push_back(std::move(handler));
  }
  std::vector<std::function<void(platform::Window&)>> created_handlers;
  Result<void> set_menu(std::vector<platform::MenuItem> items, platform::MenuHandler handler) override {
    log.add("set_menu");
    if (fail_menu) return fail("menu failed");
    menu = std::move(items);
    menu_handler = std::move(handler);
    return {};
  }
  Result<void> create_tray(platform::TrayOptions options) override {
    log.add("create_tray:" + options.id);
    if (fail_tray) return fail("tray failed");
    tray = std::move(options);
    return {};
  }
  bool tray_host_present() const override { return tray_host; }
  Result<void> set_global_shortcut(const platform::Accelerator& chord,
                                   platform::GlobalShortcutOptions options) override {
    log.add("set_global_shortcut:" + platform::accelerator_label(chord));
    if (!shortcut_error.empty()) return fail(shortcut_error);
    shortcut = std::move(options);
    return {};
  }

  // Delivers a window event to the handlers, as the backend does.
  void emit(FakeWindow& w, platform::WindowEvent& e) {
    // Handlers run in the order they were added and share one event object, so a change made by
    // one is seen by the next and by the caller. The loop has no early stop.
    for (auto& h : handlers) h(w, e);
  }

  bool fail_create = false, fail_menu = false, fail_tray = false;
  bool tray_host = true;                     // a tray host shows the icon
  std::string shortcut_error;                // non-empty: set_global_shortcut fails with this text
  platform::GlobalShortcutOptions shortcut;  // the bound shortcut: its id, description and handlers

 private:
  // Guards `posted` only, and the log locks itself. The other fields are unlocked, so they must
  // not be touched from two threads at once.
  std::mutex mutex_;
};

// Hands the fake to code that wants to own its application (start-up), while the test
// keeps the fake itself for its checks.
class BorrowedApplication final : public platform::Application {
 public:
  // Takes no ownership: the fake must outlive this object, and its log, windows and menu remain
  // for the test's checks once this object is destroyed.
  explicit BorrowedApplication(FakeApplication& fake) : f_(fake) {}
  int run(std::function<void()> on_ready) override { return f_.run(std::move(on_ready)); }
  Result<void> request_exit(int code) override { return f_.request_exit(code); }
  void cleanup_before_exit() override { f_.cleanup_before_exit(); }
  void post(std::function<void()> fn) override { f_.post(std::move(fn)); }
  void on_exit(std::function<void()> fn) override { f_.on_exit(std::move(fn)); }
  Result<std::shared_ptr<platform::Window>> create_window(platform::WindowOptions o) override {
    return f_.create_window(std::move(o));
  }
  std::shared_ptr<platform::Window> window(std::string_view label) override { return f_.window(label); }
  void add_window_event_handler(platform::WindowEventHandler h) override { f_.add_window_event_handler(std::move(h)); }
  void on_window_created(std::function<void(platform::Window&)> h) override { f_.on_window_created(std::move(h)); }
  Result<void> set_menu(std::vector<platform::MenuItem> m, platform::MenuHandler h) override {
    return f_.set_menu(std::move(m), std::move(h));
  }
  Result<void> create_tray(platform::TrayOptions o) override { return f_.create_tray(std::move(o)); }
  bool tray_host_present() const override { return f_.tray_host_present(); }
  Result<void> set_global_shortcut(const platform::Accelerator& c, platform::GlobalShortcutOptions o) override {
    return f_.set_global_shortcut(c, std::move(o));
  }

 private:
  FakeApplication& f_;
};

inline void FakeWindow::request_close() {
  log_.add("request_close:" + options_.label);
  platform::CloseRequest request;
  // The event points at a local request, so a handler has to cancel before it returns and must not
  // keep the pointer.
  platform::WindowEvent event{platform::WindowEvent::Kind::CloseRequested, &request};
  if (app) app->emit(*this, event);
  // Without a cancel the log gains request_close:main and then closed:main; with one, only the
  // first. The window stays in the application's map either way.
  if (!request.cancelled) log_.add("closed:" + options_.label);
}

// What the fake OS services saw.
struct FakeOs {
  // A separate log from FakeApplication::log, so neither shows how OS calls and window requests
  // interleave. The state belongs to no test object and can carry over between tests; of these
  // settings, FakeShell's constructor clears only this log and open_error().
  static FakeLog& log();
  static std::string& open_error();              // non-empty: open_url fails with this text
  static std::vector<platform::Toast> toasts();  // every toast shown, in order
  static void clear_toasts();
  static void set_toast_queue_full(bool full);      // show_toast refuses while set
  static std::string& identity_error();             // non-empty: toast_identity fails with this text
  static std::function<void()> toast_activation();  // the handler last installed
  static std::filesystem::path& config_root();      // empty: a folder under the temp folder
  // The single instance: the role the next claim gets, what this launch reads as its
  // folder and arguments, and the receiver the last claim registered.
  static platform::InstanceClaim::Role& instance_role();
  static std::string& cwd();
  static std::vector<std::string>& args();
  // What environment_variable() answers (nothing by default).
  static std::map<std::string, std::string>& environment();
  static platform::HandOverReceiver& receiver();
  // The thread that started the last process ("spawn:<program>" in the log).
  static std::thread::id last_spawn_thread();
};

}  // namespace corvella::testing
