#pragma once
// Internal declarations of the Win32 + WebView2 backend.
#include <windows.h>

#include <WebView2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/app_core.hpp"
#include "platform/application.hpp"
#include "platform/hang_reports.hpp"
#include "platform/page_watch.hpp"
#include "platform/top_document.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/tray.hpp"

namespace corvella::platform::win32 {

class Win32App;

// The Handler for an event handler interface, from its Invoke's parameters.
template <class I, class M>
struct HandlerFor;
template <class I, class... A>
struct HandlerFor<I, HRESULT (I::*)(A...)> {
  using type = Handler<I, A...>;
};

// Event handlers registered on WebView2 objects, each kept with the token its add_ call
// gave: removed from its source alone (remove), all together in the order they were
// added (clear), and at the latest when the set goes.
class Subscriptions {
 public:
  using Id = std::uint64_t;  // 0: none
  Subscriptions() = default;
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;
  ~Subscriptions() { clear(); }

  // Registers `fn` as the handler (interface `iid`) of `source`'s event through `add`;
  // 0 when there is no source or it refuses the handler.
  template <class S, class I, class F>
  Id add(S* source, HRESULT (S::*add)(I*, EventRegistrationToken*), HRESULT (S::*remove)(EventRegistrationToken),
         const IID& iid, F fn) {
    // Our reference goes at the end of this call: the source keeps its own.
    const auto handler = ComPtr<I>::adopt(HandlerFor<I, decltype(&I::Invoke)>::type::make(iid, std::move(fn)));
    EventRegistrationToken token{};
    if (!source || FAILED((source->*add)(handler.get(), &token))) return 0;
    entries_.push_back({++last_, [keep = ComPtr<S>::retain(source), remove, token] { (keep.get()->*remove)(token); }});
    return last_;
  }
  void remove(Id id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id != id) continue;
      auto entry = std::move(*it);
      entries_.erase(it);
      entry.remove();
      return;
    }
  }
  void clear() {
    for (auto& entry : std::exchange(entries_, {})) entry.remove();
  }

 private:
  struct Entry {
    Id id;
    std::function<void()> remove;
  };
  std::vector<Entry> entries_;
  Id last_ = 0;
};

// What a ProcessFailed report of WebView2 is, in the shell's terms (`reason` when the
// runtime gives one).
ProcessFailure process_failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason);

// Menu-bar commands: identifiers of the native menu and what each one does.
struct MenuCommand {
  MenuItem item;
};

// The accelerators of the application menu's plain entries (e.g. Ctrl+R).
struct Win32Accelerator {
  bool ctrl = false, shift = false, alt = false;
  UINT key = 0;  // virtual-key code
  WORD command = 0;
};

// An accelerator as Windows binds it: its virtual-key code and modifiers.
Win32Accelerator win32_accelerator(const Accelerator& accelerator);

class Win32Window final : public Window, public Webview, public std::enable_shared_from_this<Win32Window> {
 public:
  Win32Window(Win32App& app, WindowOptions options);
  ~Win32Window() override;
  // Made in three steps, so the window is on screen before the engine starts: the native
  // window, hidden at its first place (the app then restores its saved state); `present`;
  // then the webview, once the environment is there.
  Result<void> create_native_window();
  // Shown as the options ask and painted at once, in the loader page's background.
  void present();
  Result<void> attach_webview(ICoreWebView2Environment* environment);

  // Window
  const std::string& label() const override { return options_.label; }
  Webview& webview() override { return *this; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> toggle_maximize() override;
  Result<void> set_focus() override;
  Result<void> start_dragging() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_position(PhysicalPosition pos) override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_badge_count(std::optional<std::int64_t> count) override;
  void request_close() override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_resizable() const override;
  Result<bool> is_always_on_top() const override;
  Result<bool> is_enabled() const override;
  Result<std::string> title() const override;
  Result<Theme> theme() const override;
  Result<double> scale_factor() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  std::optional<PhysicalSize> min_inner_size() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const override;
  Result<PhysicalPosition> cursor_position() const override;

  // Webview
  Result<void> evaluate_script(std::string_view script) override;
  std::string url() const override;
  Result<void> reload() override;
  Result<void> load_url(std::string_view url) override;
  Result<void> download(std::string_view url) override;
  std::uint64_t document() const override { return load_.document(); }
  void send_channel_message(std::uint32_t channel_id, std::string text) override;
  void send_channel_message(std::uint64_t document, std::uint32_t channel_id, std::string text) override;
  Result<void> run_editing_command(std::string_view command) override;
  Result<void> set_zoom(double factor) override;
  double zoom() const override;

  HWND hwnd() const { return hwnd_.get(); }
  // The menu bar; the client area keeps its size.
  void attach_menu(HMENU menu);
  LRESULT window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // Removes the webview's event handlers, closes it, releases every WebView2 object and
  // destroys the native window. After this the WebView2 loader may be unloaded.
  void shut_down();

 private:
  // A controller in this window for `environment`, configured, showing `url`.
  Result<void> create_webview(ICoreWebView2Environment* environment, const std::string& url);
  // Everything a new controller is given (settings, scripts, filters, handlers): one
  // place, so a controller made again after the engine failed gets all of it too.
  void configure_controller();
  // The page scripts (the messenger and the options' scripts) in place of those before.
  void install_page_scripts();
  void install_handlers();
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  // A process behind the page failed: the shell decides, this carries it out.
  void recover(ProcessFailure failure);
  // Everything the dead page was owed goes nowhere now.
  void forget_dead_page();
  // The page watch: its next look on the window's timer, the look itself, and the user at
  // the page (the spell is short again).
  void arm_watch();
  void look_at_page();
  void user_at_page();
  // The browser process is gone and the view with it: handlers off, the controller
  // closed, every WebView2 object of it released; then a new environment and controller.
  void release_webview();
  Result<void> recreate_webview(std::string url);
  void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  // The engine's context menu becomes the app's own (context_menu.cpp).
  void on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
  void on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
  // The page's alert, confirm, prompt or leave-page question (script_dialog.cpp).
  void on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  // Registers `fn` as the handler (interface `iid`) of `source`'s event through `add`;
  // shut_down, or a view released, removes it again through `remove`.
  template <class S, class I, class F>
  Subscriptions::Id subscribe(S* source, HRESULT (S::*add)(I*, EventRegistrationToken*),
                              HRESULT (S::*remove)(EventRegistrationToken), const IID& iid, F fn) {
    return subscriptions_.add(source, add, remove, iid, std::move(fn));
  }
  void fit_webview();
  void emit(WindowEvent& event);
  // The frame: what surrounds the page on each side for `style` (the caption and top
  // frame are the page's unless decorated; the menu strip is on top of it).
  RECT frame_insets(DWORD style) const;
  int strip_height() const;  // the menu strip now: none in full screen or without a menu
  int top_resize_band() const;
  LRESULT calc_size(LPARAM lp);
  LRESULT hit_test(LPARAM lp);
  // The menu strip: one child window per submenu of the menu bar, in the window's colours.
  void layout_menu();
  void open_menu(int index);
  static LRESULT CALLBACK menu_entry_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  void paint_menu_entry(HWND entry);
  bool decide_top_navigation(const std::string& url, bool redirected);
  void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void post_json(const std::string& json);
  bool run_zoom_key(UINT key);
  bool run_zoom_hook(std::optional<ZoomCommand> command);
  UINT dpi() const;

  Win32App& app_;
  WindowOptions options_;
  TopDocumentLoad load_{options_};  // the top document's load under way, and its document number
  OwnedWindow hwnd_;                // destroyed by shut_down
  OwnedBrush background_brush_;
  OwnedMenu menu_bar_;                     // its submenus are the strip's popups
  std::vector<OwnedWindow> menu_entries_;  // children of hwnd_, destroyed before it
  OwnedFont menu_font_;
  UINT menu_font_dpi_ = 0;
  int hot_entry_ = -1;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  double zoom_level_ = kDefaultZoomLevel;  // the level the shell last set
  ComPtr<ICoreWebView2> view_;
  // The page scripts' identifiers, to remove them when the page gets new ones; scripts of
  // an install that was replaced before WebView2 confirmed them are removed on arrival.
  std::vector<std::wstring> script_ids_;
  std::uint64_t script_generation_ = 0;
  HangReports hang_reports_{options_.unresponsive_limit};
  // Whether a page nobody touches still answers: probed once it has been silent a while.
  std::optional<PageWatch> watch_;
  // The browser process went: the view and controller refuse everything until new ones
  // are made (recreating_ while that runs). A load asked for meanwhile is what the new
  // view shows.
  bool view_closed_ = false;
  bool recreating_ = false;
  std::string recreate_url_;
  bool fullscreen_ = false;
  bool decorated_ = false;
  std::optional<std::int64_t> badge_count_;  // put on the taskbar button again when it is remade
  WINDOWPLACEMENT before_fullscreen_{sizeof(WINDOWPLACEMENT)};
  LONG style_before_fullscreen_ = 0;
  // Every event handler of the view, the controller and the downloads.
  Subscriptions subscriptions_;
  // Those of the open context menu's own items, until the next menu.
  Subscriptions menu_item_handlers_;
};

class Win32App final : public Application {
 public:
  explicit Win32App(AppOptions options);
  ~Win32App() override;

  int run(std::function<void()> on_ready) override;
  Result<void> request_exit(int code) override;
  void cleanup_before_exit() override;
  void post(std::function<void()> fn) override;
  void on_exit(std::function<void()> fn) override { handlers_.on_exit(std::move(fn)); }
  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  void add_window_event_handler(WindowEventHandler handler) override {
    handlers_.add_window_event_handler(std::move(handler));
  }
  void on_window_created(std::function<void(Window&)> handler) override {
    handlers_.on_window_created(std::move(handler));
  }
  Result<void> set_menu(std::vector<MenuItem> menu, MenuHandler handler) override;
  Result<void> create_tray(TrayOptions options) override;
  bool tray_host_present() const override;
  Result<void> set_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options) override;

  void dispatch_window_event(Window& window, WindowEvent& event) { handlers_.dispatch_window_event(window, event); }
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  const AppOptions& options() const { return options_; }
  // Runs the menu-bar command `id` (WM_COMMAND or an accelerator from the webview).
  void run_menu_command(WORD id);
  // A key the webview reports: true if it is one of the menu's accelerators (and ran).
  bool run_accelerator(UINT key);
  // Waits for `done`, dispatching window messages but no posted tasks, so WebView2's
  // completion callbacks arrive while create_window still runs. False on time-out.
  bool pump_until(const std::function<bool()>& done, DWORD timeout_ms);
  // A new environment in place of `dead`, whose browser process is gone (the one in use
  // if another window already made it new).
  Result<ComPtr<ICoreWebView2Environment>> renew_environment(ICoreWebView2Environment* dead);

 private:
  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  void drain_posts();
  Result<ComPtr<ICoreWebView2Environment>> environment();
  // WebView2's loader, loaded once from beside the executable.
  Result<HMODULE> loader();
  // Whether a WebView2 runtime is installed, asked of the loader without starting it: a
  // machine without one gets the message box and no window.
  Result<void> runtime_installed();
  // Notes the runtime as missing, for the message box, and says so.
  std::unexpected<Error> runtime_missing();
  // What the user needs to hear when no webview can be made, asked in a message box.
  enum class Missing { Nothing, Loader, Runtime };
  void explain_missing(Missing what) const;
  HMENU build_menu_bar(const std::vector<MenuItem>& items);

  // NOTE: first, so it is freed last: every WebView2 object lives in code this DLL
  // brought in, and none may be released after it is gone.
  OwnedModule loader_;
  AppOptions options_;
  OwnedWindow loop_window_;
  bool running_ = false;
  bool pumping_ = false;  // inside pump_until: posted tasks wait
  int exit_code_ = 0;
  std::mutex posts_mutex_;
  std::deque<std::function<void()>> posts_;
  ComPtr<ICoreWebView2Environment> environment_;
  Missing missing_ = Missing::Nothing;
  WindowRegistry<Win32Window> windows_;
  AppHandlers handlers_;
  std::vector<MenuItem> menu_;
  MenuHandler menu_handler_;
  std::map<WORD, MenuItem> commands_;
  std::vector<Win32Accelerator> accelerators_;
  Owned<HACCEL, &DestroyAcceleratorTable> accel_table_;
  std::unique_ptr<Tray> tray_;
  bool hot_key_ = false;  // the global shortcut is registered on the loop window
  std::function<void()> on_hot_key_;
  std::thread::id loop_thread_;
};

}  // namespace corvella::platform::win32
