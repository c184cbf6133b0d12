#pragma once
// Internal declarations of the GTK 3 + WebKitGTK 4.1 backend.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/accelerator.hpp"
#include "platform/app_core.hpp"
#include "platform/application.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/page_watch.hpp"
#include "platform/rendering.hpp"
#include "platform/top_document.hpp"

namespace corvella::platform::gtk {

class GtkApp;

// The page-bridge messenger lives in this script world. Handlers registered for it are
// invisible to the page's own scripts and to every frame but the top one.
inline constexpr const char* kBridgeWorld = "corvella-bridge";
inline constexpr const char* kBridgeHandler = "corvella";
// The top document's own navigations, reported from the bridge's isolated world.
inline constexpr const char* kTopNavigationHandler = "corvellaTopNavigation";

using UserScriptPtr = UniqueHandle<WebKitUserScript, &webkit_user_script_unref>;

// Queues `fn` on the default main context, the loop thread's; it never runs in place.
// Thread-safe, and needs no application object.
void post_to_loop(std::function<void()> fn);

class GtkShellWindow final : public Window, public Webview, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkApp& app, WindowOptions options);
  ~GtkShellWindow() override;
  // The window without its view: the view (and the web context, if it is the first) is
  // made with the first load, or earlier by anything that needs it.
  void build();
  // Puts the built window on screen (when it is to be visible) and loads its page once the
  // window has been drawn. Called after the window's state was restored, so the first map
  // is already at the restored place and size.
  void open();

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
  void use_launch_activation(const LaunchActivation& activation) override;
  bool position_known() const override;
  void after_first_load_started(std::function<void()> fn) override;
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

  GtkWindow* gtk_window() const { return window_.get(); }
  // The top document's load under way turned into a download: it ends without a page,
  // and that is no failure.
  void load_became_download() { load_.became_download(); }
  GtkBox* layout() const { return layout_.get(); }
  WebKitWebView* web_view() const { return view_.get(); }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
  static void on_main_resource_failed(WebKitWebResource*, GError*, gpointer weak_self);
  // The native half of a failed load's ending: the engine's error page is never shown.
  gboolean end_load(const LoadEnding& ending);
  gboolean decide_navigation(WebKitPolicyDecision* decision);
  gboolean decide_response(WebKitPolicyDecision* decision);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_responsive_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  // The view's children now, its internal ones included.
  std::vector<GtkWidget*> view_children() const;
  void dialog_opened();
  void dialog_closed();
  static gboolean on_watch_due(gpointer self);
  // A key, a click or a scroll: the page is probed again soon after its last sign of life.
  void user_at_page();
  static gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_first_load_due(gpointer self);
  void start_first_load();
  void first_load_started();
  void ensure_view();
  void show_view();
  // The view's first load, and the view shown (in that order).
  void load_then_show(const char* uri);
  // The page scripts and the messenger, as the options have them now.
  void install_page_scripts();
  // A process behind the page failed: the shell decides, this carries it out.
  void forget_dead_page();
  void recover(ProcessFailure failure);
  void arm_watch();
  void look_at_page();
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
  bool run_zoom_hook(std::optional<ZoomCommand> command);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static void on_top_navigation(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  bool take_top_navigation(const std::string& url);

  void emit(WindowEvent& event);
  Result<Monitor> monitor_info(GdkMonitor* m) const;

  GtkApp& app_;
  WindowOptions options_;
  TopDocumentLoad load_{options_};  // the top document's load under way, and its document number
  // Destroyed with this object, after its handlers are disconnected.
  ToplevelPtr<GtkWindow> window_;
  GObjectPtr<GtkBox> layout_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  SignalConnections signals_;  // every handler given `this`
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<PhysicalPosition> last_position_;       // as last reported by a Moved event
  bool placed_by_manager_ = false;                      // a synthetic configure event has come
  std::optional<PhysicalPosition> requested_position_;  // the last place asked for
  std::optional<PhysicalSize> last_size_;               // as last reported by a Resized event
  bool focused_ = false;
  LaunchActivation activation_;            // a second launch's, for the next focus request
  bool configured_ = false;                // the first configure event has come
  bool maximize_when_configured_ = false;  // a maximise asked for before it (Wayland)
  bool drag_armed_ = false;                // start_dragging came while the button was down
  double press_x_ = 0, press_y_ = 0;       // root position of the last left press
  // Whether the page's process still answers: a probe into a page that has been silent
  // for a while; a page that leaves one (or that the engine calls unresponsive) without
  // an answer for the limit is ended. None without a limit.
  std::optional<PageWatch> watch_;
  SourceId watch_timer_;
  // The page's first load waits for the window's first frame (or a time limit).
  bool first_load_pending_ = false;
  SourceId first_load_;
  std::vector<std::function<void()>> after_first_load_;  // run once that load has started
  bool ending_hung_page_ = false;                        // the next termination by the API is the watch's
  double smooth_scroll_ = 0;                             // Ctrl+wheel travel not yet turned into a zoom step
  // Addresses the top document announced it is leaving for, oldest first (a few at most):
  // a navigation decision for one of them is the top document's own.
  std::deque<std::string> top_navigations_;
};

// A desktop-wide key chord, held while this object lives.
class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
};
// On X11 a grab that is held or refused on return; elsewhere the desktop portal, whose
// refusal comes later through options.on_refused.
Result<std::unique_ptr<GlobalShortcut>> make_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options);

// The tray backend as the application sees it.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual bool host_present() const = 0;
};

// Readies Xlib for a second thread on GDK's connection; before GTK opens the display.
void allow_graphics_warmup();
// With compositing off on software GL: this process's EGL gets no GL driver (the engine's
// other processes, started later, still do). Before anything in this process calls EGL.
void keep_gl_driver_out();
// Opens and initialises, on a thread of its own, the EGL displays the engine's UI process
// is about to make as its web context is made (graphics_warmup.cpp says which and why):
// GDK's X display, and a surfaceless one when `software_gl`. Nothing on other displays.
// The thread is joined when the result is.
std::jthread start_graphics_warmup(GdkDisplay* display, bool software_gl);

class GtkApp final : public Application {
 public:
  explicit GtkApp(AppOptions options);
  ~GtkApp() override;

  int run(std::function<void()> on_ready) override;
  Result<void> request_exit(int code) override;
  void cleanup_before_exit() override;
  void post(std::function<void()> fn) override;
  // Loop thread only: runs `fn` on the loop once `delay` has passed.
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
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
  bool tray_host_present() const override { return tray_ && tray_->host_present(); }
  Result<void> set_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options) override;
  // Downloads are saved to the user's download folder under a name of their own, and the
  // user is told where. Called for every download, the page's and the shell's.
  void watch_download(WebKitDownload* download);

  void dispatch_window_event(Window& window, WindowEvent& event) { handlers_.dispatch_window_event(window, event); }
  const std::string& identifier() const { return options_.identifier; }
  bool on_loop_thread() const;
  std::thread::id loop_thread() const { return loop_thread_; }
  // Whether web views composite on the GPU; decided once, before the first one exists.
  Acceleration acceleration() const { return acceleration_; }
  // The web context all views share, made with the first view.
  WebKitWebContext* web_context();
  // The JS context the engine read a page's message in (see script_context_).
  void keep_script_context(JSCContext* context);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void attach_menu_bar(GtkShellWindow& window);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  AppOptions options_;
  MainLoopPtr loop_;
  std::vector<SourceId> signal_sources_;  // SIGTERM/SIGHUP watches, given `this`
  SignalConnections signals_;             // handlers on the web context and downloads, given `this`
  int exit_code_ = 0;
  GObjectPtr<WebKitWebContext> context_;
  // NOTE: WebKit reads the pages' script messages in a JS context of its own, which it
  // drops once no message has come for about 10 s. Held here (about 0.3 MiB), it is not
  // torn down, nor its memory handed back, 10 s into the idle spell that follows a page's
  // messages.
  GObjectPtr<JSCContext> script_context_;
  WindowRegistry<GtkShellWindow> windows_;
  AppHandlers handlers_;
  std::vector<MenuItem> menu_;
  MenuHandler menu_handler_;
  std::shared_ptr<TrayBackend> tray_;  // the tray backend, kept alive for the process
  std::unique_ptr<GlobalShortcut> shortcut_;
  std::thread::id loop_thread_;
  Acceleration acceleration_ = Acceleration::Default;
  std::jthread graphics_warmup_;  // joined before run() returns: no exit while it is in the GL driver
};

// An accelerator as GTK binds it: the keyval and the modifier mask.
struct GdkAccelerator {
  guint keyval = 0;
  GdkModifierType mods = GdkModifierType(0);
};
GdkAccelerator gdk_accelerator(const Accelerator& accelerator);

// Menu bar construction, shared by the window and the application.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkShellWindow& window, GtkApp& app,
                          const MenuHandler& handler, GtkAccelGroup* accel);

// The tray backend (StatusNotifierItem over D-Bus).
Result<std::shared_ptr<TrayBackend>> make_tray(GtkApp& app, TrayOptions options);

}  // namespace corvella::platform::gtk
