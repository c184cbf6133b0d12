// One frameless-capable GTK window whose client area is a WebKitWebView, with the
// page-bridge transport and the navigation hook.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/context_menu.hpp"
#include "platform/geometry.hpp"
#include "platform/gtk/backend.hpp"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/messenger.hpp"

extern const unsigned char corvella_messenger_transport_js[];
extern const std::size_t corvella_messenger_transport_js_size;

namespace corvella::platform::gtk {
namespace {

// The messenger runs in an isolated world of the top frame only. The page talks to it
// with DOM events carrying JSON text (strings cross worlds; objects do not). It stamps
// each call with its own reading of location.href, which the page cannot forge, and
// takes the reply straight back to the document that posted the call. Its transport is
// in messenger_transport.js.
std::string_view messenger_transport() {
  return {reinterpret_cast<const char*>(corvella_messenger_transport_js), corvella_messenger_transport_js_size};
}

std::string css_colour(const Rgba& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
}

Result<void> ok() { return {}; }

struct Termination {
  WebKitWebProcessTerminationReason reason;
  ProcessFailure failure;
};

constexpr Termination kTerminations[] = {
    {WEBKIT_WEB_PROCESS_CRASHED, ProcessFailure::Crashed},
    {WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, ProcessFailure::MemoryLimit},
    {WEBKIT_WEB_PROCESS_TERMINATED_BY_API, ProcessFailure::Terminated},
};

// A probe on its way: which one, and to which window.
struct Probe {
  std::weak_ptr<GtkShellWindow> window;
  std::uint64_t serial;
};

bool on_wayland(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

// NOTE: WebKitGTK 2.50 has the Navigation API (its `navigate` event names the address a
// document is leaving for, however the navigation started) but leaves it off by default.
void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

// In the bridge's world of the top frame: every navigation of the top document to another
// document is announced (reloads and history moves stay with the engine).
constexpr const char* kTopNavigationScript = R"JS(
if (typeof navigation !== 'undefined') {
  const post = window.webkit.messageHandlers.corvellaTopNavigation;
  navigation.addEventListener('navigate', (event) => {
    if (event.destination.sameDocument || event.navigationType === 'reload' ||
        event.navigationType === 'traverse') return;
    post.postMessage(String(event.destination.url));
  });
}
)JS";

// Nothing on the page's side of the engine handles this message: see look_at_page().
constexpr const char* kProbeMessage = "corvella.probe";

// An address without its fragment: the engine and the page may write that part apart.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

constexpr std::size_t kKeptTopNavigations = 8;

// Places the window, before it is shown, in the primary monitor's work area: the asked-for
// size shrunk to fit it (never below the minimum) and centred. Gives the place and size
// (logical pixels). GTK's own centring (GTK_WIN_POS_CENTER) happens only at map time
// against whatever size the window requests then, and until the window manager has placed
// it the window reads as being at 0,0.
std::optional<GdkRectangle> place_on_primary_monitor(GtkWindow* window, LogicalSize size,
                                                     std::optional<LogicalSize> min) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return std::nullopt;
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  auto whole = [](double v) { return std::uint32_t(std::max(0L, std::lround(v))); };
  const PhysicalRect place = place_new_window(
      {area.x, area.y, std::uint32_t(std::max(0, area.width)), std::uint32_t(std::max(0, area.height))},
      {whole(size.width), whole(size.height)},
      min ? PhysicalSize{whole(min->width), whole(min->height)} : PhysicalSize{});
  gtk_window_set_default_size(window, int(place.width), int(place.height));
  gtk_window_move(window, place.x, place.y);
  return GdkRectangle{place.x, place.y, int(place.width), int(place.height)};
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

GtkShellWindow::~GtkShellWindow() {
  // Destroying the window below still emits signals (focus-out, load changes of the
  // dying view): none may reach this half-gone object.
  signals_.disconnect_all();
  window_.reset();
}

void GtkShellWindow::build() {
  window_ = ToplevelPtr<GtkWindow>::sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  gtk_window_set_title(window_.get(), options_.title.c_str());
  gtk_window_set_default_size(window_.get(), int(std::lround(options_.inner_size.width)),
                              int(std::lround(options_.inner_size.height)));
  gtk_window_set_resizable(window_.get(), options_.resizable);
  gtk_window_set_decorated(window_.get(), options_.decorations);
  if (options_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = int(std::lround(options_.min_inner_size->width));
    hints.min_height = int(std::lround(options_.min_inner_size->height));
    gtk_window_set_geometry_hints(window_.get(), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options_.center)
    if (const auto place = place_on_primary_monitor(window_.get(), options_.inner_size, options_.min_inner_size)) {
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
      requested_position_ = PhysicalPosition{place->x * scale, place->y * scale};
    }
  if (options_.theme == Theme::Dark) {
    // Only a change: GTK reads its theme's stylesheet again on each setting of it.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (options_.background) {
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    const std::string css = "window, box { background-color: " + css_colour(*options_.background) + "; }";
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_.get())),
                                   GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  layout_ = GObjectPtr<GtkBox>::sink(GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(layout_.get()));
  gtk_widget_show(GTK_WIDGET(layout_.get()));

  signals_.connect(window_.get(), "delete-event", G_CALLBACK(&on_delete), this);
  signals_.connect(window_.get(), "configure-event", G_CALLBACK(&on_configure), this);
  signals_.connect(window_.get(), "window-state-event", G_CALLBACK(&on_window_state), this);
  signals_.connect(window_.get(), "focus-in-event", G_CALLBACK(&on_focus_in), this);
  signals_.connect(window_.get(), "focus-out-event", G_CALLBACK(&on_focus_out), this);
  // Before the window's own handling: the zoom shortcuts are the shell's, not the page's.
  signals_.connect(window_.get(), "key-press-event", G_CALLBACK(&on_key_press), this);
  first_load_pending_ = true;
}

void GtkShellWindow::ensure_view() {
  if (view_) return;
  WebKitWebContext* context = app_.web_context();
  // Page bridge and init scripts: everything privileged sits in the isolated world.
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  install_page_scripts();
  if (options_.on_ipc && options_.ipc_codec) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeHandler,
                                                                           kBridgeWorld);
    signals_.connect(content_.get(), "script-message-with-reply-received::corvella", G_CALLBACK(&on_ipc), this);
  }

  if (options_.on_navigation) {
    // The announcing script itself is one of the page scripts (install_page_scripts).
    webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), kTopNavigationHandler,
                                                                         kBridgeWorld);
    signals_.connect(content_.get(), "script-message-received::corvellaTopNavigation", G_CALLBACK(&on_top_navigation),
                     this);
  }

  view_ = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(), nullptr)));
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  if (!options_.user_agent.empty()) webkit_settings_set_user_agent(settings, options_.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_web_view_set_zoom_level(view_.get(), options_.zoom);
  if (options_.on_navigation) enable_feature(settings, "NavigationAPI");
  if (app_.acceleration() == Acceleration::Never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options_.background) {
    const GdkRGBA bg{options_.background->r / 255.0, options_.background->g / 255.0, options_.background->b / 255.0,
                     options_.background->a / 255.0};
    webkit_web_view_set_background_color(view_.get(), &bg);
  }
  signals_.connect(view_.get(), "decide-policy", G_CALLBACK(&on_decide_policy), this);
  signals_.connect(view_.get(), "create", G_CALLBACK(&on_create), this);
  signals_.connect(view_.get(), "load-failed", G_CALLBACK(&on_load_failed), this);
  signals_.connect(view_.get(), "load-changed", G_CALLBACK(&on_load_changed), this);
  signals_.connect(view_.get(), "resource-load-started", G_CALLBACK(&on_resource_load_started), this);
  signals_.connect(view_.get(), "context-menu", G_CALLBACK(&on_context_menu), this);
  signals_.connect(view_.get(), "button-press-event", G_CALLBACK(&on_button_press), this);
  signals_.connect(view_.get(), "motion-notify-event", G_CALLBACK(&on_motion), this);
  signals_.connect(view_.get(), "button-release-event", G_CALLBACK(&on_button_release), this);
  signals_.connect(view_.get(), "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
  if (options_.unresponsive_limit.count() > 0) {
    signals_.connect(view_.get(), "notify::is-web-process-responsive", G_CALLBACK(&on_responsive_changed), this);
    signals_.connect(view_.get(), "script-dialog", G_CALLBACK(&on_script_dialog), this);
    signals_.connect(view_.get(), "print", G_CALLBACK(&on_print), this);
    watch_.emplace(options_.unresponsive_limit, kQuietSpell, kLongestQuietSpell, std::chrono::steady_clock::now());
    arm_watch();
  }

  signals_.connect(view_.get(), "scroll-event", G_CALLBACK(&on_scroll), this);
  // Shown with its first load (show_view).
  gtk_box_pack_end(layout_.get(), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
}

// The longest the page's load waits for the window's first frame: a window the window
// manager keeps off screen is never drawn.
constexpr std::chrono::milliseconds kFirstLoadLatest{250};

void GtkShellWindow::open() {
  if (!options_.visible) {
    start_first_load();
    return;
  }
  // The window first, the page after. The engine sets up its graphics on this thread (EGL,
  // Mesa: about as long as everything before it) as the web context is made, or, with
  // compositing off, as the first load starts; the first load also launches the web
  // process. Done first, all of that kept the window off the screen. With compositing off
  // the context is cheap, and the view is made before the window is shown; otherwise the
  // context and the view are made behind the first frame, with the load, and the context
  // finds most of that set-up already done by a thread started as GTK opened the display
  // (graphics_warmup.cpp). The window's background is the loader page's, so nothing flashes.
  if (app_.acceleration() == Acceleration::Never) ensure_view();
  if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) gtk_widget_show(GTK_WIDGET(window_.get()));
  if (options_.focused) gtk_window_present(window_.get());
  signals_.connect(window_.get(), "draw", G_CALLBACK(&on_first_draw), this);
  first_load_ = SourceId(
      g_timeout_add_full(G_PRIORITY_DEFAULT, guint(kFirstLoadLatest.count()), &on_first_load_due, this, nullptr));
  // The map request reaches the window manager now, not when this turn of the loop ends.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_.get())));
}

gboolean GtkShellWindow::on_first_draw(GtkWidget* widget, cairo_t*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  // Only the first frame matters: the handler goes, so later frames do not pass through it.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_first_draw), p);
  // After this frame is finished and sent (redraws run at a higher priority than idles).
  if (self->first_load_pending_)
    self->first_load_ = SourceId(g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &on_first_load_due, self, nullptr));
  return FALSE;
}

gboolean GtkShellWindow::on_first_load_due(gpointer p) {
  // Destroying the source that runs (start_first_load drops it) is allowed in GLib.
  static_cast<GtkShellWindow*>(p)->start_first_load();
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::start_first_load() {
  if (!std::exchange(first_load_pending_, false)) return;
  first_load_ = SourceId();
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_.get())));
  load_then_show(options_.url.c_str());
  first_load_started();
}

void GtkShellWindow::after_first_load_started(std::function<void()> fn) {
  if (first_load_pending_) after_first_load_.push_back(std::move(fn));
  else app_.post(std::move(fn));
}

void GtkShellWindow::first_load_started() {
  // Posted: they run after the engine has taken the load, in a turn of their own.
  for (auto& fn : std::exchange(after_first_load_, {})) app_.post(std::move(fn));
}

// NOTE: WebKit counts a page as visible in the web process the page has when its view is
// shown. A view shown before its first load has none yet: the process that load starts
// never counts the page visible, and WebKit pings it as a background process (20 s after
// the load, then 40 s later, and so on). Loaded first, the page is counted where it runs.
void GtkShellWindow::load_then_show(const char* uri) {
  ensure_view();
  webkit_web_view_load_uri(view_.get(), uri);
  show_view();
}

void GtkShellWindow::show_view() {
  ensure_view();
  if (gtk_widget_get_visible(GTK_WIDGET(view_.get()))) return;
  gtk_widget_show(GTK_WIDGET(view_.get()));
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void GtkShellWindow::emit(WindowEvent& event) { app_.dispatch_window_event(*this, event); }

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  CloseRequest request;
  WindowEvent event{WindowEvent::Kind::CloseRequested, &request};
  self->emit(event);
  // TRUE keeps the window; the handlers decided what closing means.
  return request.cancelled ? TRUE : FALSE;
}

void GtkShellWindow::request_close() {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!native) {
    // Not realized yet: the handlers still hear the request.
    CloseRequest request;
    WindowEvent event{WindowEvent::Kind::CloseRequested, &request};
    emit(event);
    return;
  }
  // Same path as the system's close command.
  const EventPtr ev(gdk_event_new(GDK_DELETE));
  ev->any.window = GDK_WINDOW(g_object_ref(native));  // released with the event
  ev->any.send_event = TRUE;
  gtk_main_do_event(ev.get());
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (!std::exchange(self->configured_, true) && std::exchange(self->maximize_when_configured_, false))
    gtk_window_maximize(self->window_.get());
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->window_.get()));
  // NOTE: X sends a configure notify for every change of the window, and often two for
  // one change (the window manager's and the synthetic one). Only real moves and
  // resizes are events: a repeated "moved" would lose the place before maximising.
  const PhysicalPosition position{e->x * scale, e->y * scale};
  // NOTE: until the window manager has placed the window (its first synthetic
  // ConfigureNotify), the real ones give a place inside its frame, 0,0 for a frameless
  // window. Taken as a move, that 0,0 was restored at start-up and threw the new window
  // into the corner.
  if (e->send_event) self->placed_by_manager_ = true;
  // NOTE: a Wayland window is never told where it is (its configure events say 0,0).
  if (self->placed_by_manager_ && self->position_known() &&
      (!self->last_position_ || self->last_position_->x != position.x || self->last_position_->y != position.y)) {
    self->last_position_ = position;
    WindowEvent moved{WindowEvent::Kind::Moved};
    moved.position = position;
    self->emit(moved);
  }
  const PhysicalSize size{std::uint32_t(e->width * scale), std::uint32_t(e->height * scale)};
  if (!self->last_size_ || self->last_size_->width != size.width || self->last_size_->height != size.height) {
    self->last_size_ = size;
    WindowEvent resized{WindowEvent::Kind::Resized};
    resized.size = size;
    self->emit(resized);
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  static_cast<GtkShellWindow*>(p)->state_ = e->new_window_state;
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  self->focused_ = true;
  WindowEvent ev{WindowEvent::Kind::Focused};
  self->emit(ev);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  self->focused_ = false;
  WindowEvent ev{WindowEvent::Kind::Unfocused};
  self->emit(ev);
  return FALSE;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (!self->load_.decides()) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: return self->decide_navigation(decision);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: return self->decide_response(decision);
    default: return FALSE;  // new-window actions: on_create
  }
}

// NOTE: WebKitGTK 4.1 puts the loads of every frame to this same decision and does not
// say which frame navigates. Only a navigation the top document announced surely is its
// own; any other may be a frame's, and the response decision, which does know the main
// frame's main resource, keeps outside pages out of the top document.
gboolean GtkShellWindow::decide_navigation(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const bool redirect = webkit_navigation_action_is_redirect(action);
  // Consumed whatever the decision, so an announcement never outlives its navigation.
  const bool top_document = !redirect && take_top_navigation(url);
  // A refused redirect is ignored here; the engine then fails the load, and load-failed
  // tells why.
  const NavigationRequest request{url, top_document ? NavigatingFrame::Top : NavigatingFrame::Unknown, redirect,
                                  webkit_navigation_action_is_user_gesture(action) != FALSE};
  switch (load_.decide(request).verdict) {
    case NavigationVerdict::Go: return FALSE;  // default handling: the navigation goes ahead
    case NavigationVerdict::Cancel: webkit_policy_decision_ignore(decision); return TRUE;
    case NavigationVerdict::Wait: webkit_policy_decision_use(decision); return TRUE;
  }
  return FALSE;
}

bool GtkShellWindow::take_top_navigation(const std::string& url) {
  const auto wanted = without_fragment(url);
  for (auto it = top_navigations_.begin(); it != top_navigations_.end(); ++it) {
    if (without_fragment(*it) != wanted) continue;
    top_navigations_.erase(it);
    return true;
  }
  return false;
}

void GtkShellWindow::on_top_navigation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value) self->app_.keep_script_context(jsc_value_get_context(value));
  if (!value || !jsc_value_is_string(value)) return;
  GCharPtr url(jsc_value_to_string(value));
  if (!url) return;
  self->top_navigations_.emplace_back(url.get());
  while (self->top_navigations_.size() > kKeptTopNavigations) self->top_navigations_.pop_front();
}

gboolean GtkShellWindow::decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Frames show what they load; only the top document is kept to the app.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string url = uri ? uri : "";
  // NOTE: a `download` link whose name the engine cannot use (a newline in it) loads the
  // blob or data as the top document instead. The app's own data never replaces the app:
  // it is saved, like every export.
  if (url.starts_with("blob:") || url.starts_with("data:")) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (load_.response(url)) return FALSE;  // default handling: shown, or saved if it is a download
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                        gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  EngineFailure failure;
  failure.url = failing_uri ? failing_uri : "";
  failure.message = error && error->message ? error->message : "";
  // Another load took over, or the shell itself stopped this one (handed out, saved as a
  // download).
  failure.cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  return self->end_load(self->load_.failed(failure));
}

gboolean GtkShellWindow::end_load(const LoadEnding& ending) {
  if (ending.instead) webkit_web_view_load_uri(view_.get(), ending.instead->c_str());
  return ending.reported ? TRUE : FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view url = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED: self->load_.started(url); break;
    case WEBKIT_LOAD_REDIRECTED: self->load_.redirected(url); break;
    case WEBKIT_LOAD_COMMITTED: self->load_.committed(url); break;
    case WEBKIT_LOAD_FINISHED: self->load_.finished(url); break;
  }
  // The page's process got the load this far on its own loop: no need to probe it yet.
  if (self->watch_ && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED))
    self->watch_->alive(std::chrono::steady_clock::now());
}

void GtkShellWindow::install_page_scripts() {
  webkit_user_content_manager_remove_all_scripts(content_.get());
  for (const auto& script : options_.init_scripts) {
    const UserScriptPtr s(webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), s.get());
  }
  if (options_.on_navigation) {
    // The top document tells the shell where it is about to go, before the engine asks
    // for the navigation decision (both travel the web process's one connection, in
    // order): script-started navigations of the top document are then decided before
    // any request. Frames have no such script and keep loading what they load.
    const UserScriptPtr announce(
        webkit_user_script_new_for_world(kTopNavigationScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), announce.get());
  }
  if (!options_.on_ipc || !options_.ipc_codec) return;
  const std::string messenger_source =
      messenger_script(messenger_transport(), options_.ipc_max_bytes, options_.ipc_too_large, *options_.ipc_codec);
  const UserScriptPtr messenger(
      webkit_user_script_new_for_world(messenger_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), messenger.get());
}

// --- engine process failures ------------------------------------------------------------

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  // NOTE: WebKit ends the web process whose top-document load a server sent to a file:
  // address, and reports it as a crash. A load that ends that way is a failed load: the
  // user is owed its error view (with Retry), not a reload of the page that went there.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED && self->load_.loading()) {
    self->forget_dead_page();
    if (auto ending = self->load_.crashed_while_loading()) (void)self->end_load(*ending);
    return;
  }
  ProcessFailure failure = ProcessFailure::Crashed;
  for (const auto& t : kTerminations)
    if (t.reason == reason) failure = t.failure;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && std::exchange(self->ending_hung_page_, false))
    failure = ProcessFailure::Unresponsive;
  self->recover(failure);
}

// The dead page's announcements go nowhere now, and it owes no answer to a probe.
void GtkShellWindow::forget_dead_page() {
  top_navigations_.clear();
  if (!watch_) return;
  watch_->restart(std::chrono::steady_clock::now());
  arm_watch();
}

void GtkShellWindow::recover(ProcessFailure failure) {
  load_.page_gone();
  forget_dead_page();
  if (!options_.on_process_failed) return;
  Recovery recovery;
  try {
    recovery = options_.on_process_failed(failure);
  } catch (...) {
    return;
  }
  if (recovery.action == Recovery::Action::Ignore) return;
  if (recovery.init_scripts) {
    options_.init_scripts = std::move(*recovery.init_scripts);
    install_page_scripts();
  }
  // NOTE: the view is still taking down the dead process while this signal runs; the
  // new load (which starts a new process) waits for the loop.
  app_.post([weak = weak_from_this(), url = std::move(recovery.url)] {
    if (auto w = weak.lock()) webkit_web_view_load_uri(w->view_.get(), url.c_str());
  });
}

void GtkShellWindow::on_responsive_changed(GObject*, GParamSpec*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (!self->watch_) return;
  const auto now = std::chrono::steady_clock::now();
  if (webkit_web_view_get_is_web_process_responsive(self->view_.get())) self->watch_->responsive(now);
  else self->watch_->unresponsive(now);
  self->arm_watch();
}

// NOTE: an alert, confirm or prompt holds the page's main thread until the user answers
// it, and the probe with it. WebKit shows the dialog as a child of the view, added by its
// own handler (after this one) without the container's signals, and lets it go once
// answered: the child that is new once WebKit has added it is the dialog, and it goes
// with that answer.
gboolean GtkShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (!self->watch_) return FALSE;
  self->dialog_opened();
  self->app_.post([weak = self->weak_from_this(), before = self->view_children()] {
    auto w = weak.lock();
    if (!w) return;
    for (GtkWidget* child : w->view_children()) {
      if (std::find(before.begin(), before.end(), child) != before.end()) continue;
      using Weak = std::weak_ptr<GtkShellWindow>;
      g_signal_connect_data(
          child, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            if (auto w = static_cast<Weak*>(data)->lock()) w->dialog_closed();
          }),
          new Weak(weak), [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags(0));
      return;
    }
    w->dialog_closed();  // no dialog after all (answered at once, or none shown)
  });
  return FALSE;  // WebKit's own dialog
}

// NOTE: so does printing the page (window.print()): its thread waits while the print
// dialog is open and the pages are made. The operation says when it has finished (an
// error included); a cancelled one is let go without a word.
gboolean GtkShellWindow::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (!self->watch_) return FALSE;
  self->dialog_opened();
  using Weak = std::weak_ptr<GtkShellWindow>;
  auto* finished = new Weak(self->weak_from_this());
  g_signal_connect_data(
      operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
        if (auto w = static_cast<Weak*>(data)->lock()) w->dialog_closed();
      }),
      finished, [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags(0));
  g_object_weak_ref(
      G_OBJECT(operation),
      [](gpointer data, GObject*) {
        const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        if (auto w = weak->lock(); w && w->watch_ && w->watch_->waiting_on_dialog()) w->dialog_closed();
      },
      new Weak(self->weak_from_this()));
  return FALSE;  // WebKit's own print dialog
}

std::vector<GtkWidget*> GtkShellWindow::view_children() const {
  std::vector<GtkWidget*> children;
  if (!view_) return children;
  gtk_container_forall(
      GTK_CONTAINER(view_.get()),
      [](GtkWidget* child, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(child); }, &children);
  return children;
}

void GtkShellWindow::dialog_opened() {
  if (!watch_) return;
  watch_->dialog_opened(std::chrono::steady_clock::now());
  arm_watch();
}

void GtkShellWindow::dialog_closed() {
  if (!watch_) return;
  watch_->dialog_closed(std::chrono::steady_clock::now());
  arm_watch();
}

// NOTE: GLib moves a whole-second timer onto the loop's shared mark within the second, as
// much as a quarter second before the time asked for. A probe goes out on that mark and is
// answered a moment after it, so the next one fell due a moment after the mark too, and
// its timer fired just too early every time: a wake-up for nothing, and the look a second
// later. Asked for a quarter second more, the timer never fires before the page is due.
constexpr std::chrono::milliseconds kWholeSecondEarly{250};

// The watch's next look, when it next has something to do. The next probe can wait for
// the loop's next whole second (up to two seconds late); a page's deadline is kept to the
// millisecond, and costs no wake-up unless the page is hung (the answer re-arms it).
void GtkShellWindow::arm_watch() {
  if (!watch_) return;
  const auto wait = watch_->due() - std::chrono::steady_clock::now();
  if (watch_->awaiting_answer()) {
    const auto ms =
        std::max<std::chrono::milliseconds::rep>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    watch_timer_ = SourceId(g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms), &on_watch_due, this, nullptr));
    return;
  }
  const auto seconds =
      std::max<std::chrono::seconds::rep>(1, std::chrono::ceil<std::chrono::seconds>(wait + kWholeSecondEarly).count());
  watch_timer_ = SourceId(g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, guint(seconds), &on_watch_due, this, nullptr));
}

void GtkShellWindow::user_at_page() {
  if (watch_ && watch_->touched()) arm_watch();
}

gboolean GtkShellWindow::on_watch_due(gpointer p) {
  static_cast<GtkShellWindow*>(p)->look_at_page();
  return G_SOURCE_REMOVE;  // the look armed the next one
}

// NOTE: WebKit checks whether the web process answers only when it sends it work (a
// load, input); a page nobody touches could hang unseen. The probe is a message to the
// page's side of the engine that nothing there handles: the web process's main thread
// answers it as unhandled (no script runs, no world is touched), and a hung one never does.
void GtkShellWindow::look_at_page() {
  if (!watch_) return;
  switch (watch_->look(std::chrono::steady_clock::now(), load_.loading())) {
    case PageWatch::Action::Wait: break;
    case PageWatch::Action::End:
      ending_hung_page_ = true;
      webkit_web_view_terminate_web_process(view_.get());  // web-process-terminated follows
      break;
    case PageWatch::Action::Probe:
      webkit_web_view_send_message_to_page(
          view_.get(), webkit_user_message_new(kProbeMessage, nullptr), nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            GErrorOut err;
            if (WebKitUserMessage* reply =
                    webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, err.out()))
              g_object_unref(reply);
            // Any answer, an error included, is a sign of life.
            auto w = probe->window.lock();
            if (!w || !w->watch_) return;
            w->watch_->answered(probe->serial, std::chrono::steady_clock::now());
            w->arm_watch();
          },
          new Probe{weak_from_this(), watch_->probe()});
      break;
  }
  arm_watch();
}

// NOTE: the network process drops some redirects of the top document by itself (one to a
// file:, for instance): the main resource fails, but the view reports neither a failure nor
// a commit, and the window would wait on a load that never ends. Watching the main resource
// turns that into a load failure like any other.
void GtkShellWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                              gpointer p) {
  if (resource != webkit_web_view_get_main_resource(view)) return;
  // The resource may outlive this window (it fails as the view goes): the handler holds a
  // weak reference, released with the handler.
  using Weak = std::weak_ptr<GtkShellWindow>;
  g_signal_connect_data(
      resource, "failed", G_CALLBACK(&on_main_resource_failed),
      new Weak(static_cast<GtkShellWindow*>(p)->weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags(0));
}

void GtkShellWindow::on_main_resource_failed(WebKitWebResource* resource, GError*, gpointer p) {
  auto weak = *static_cast<std::weak_ptr<GtkShellWindow>*>(p);
  auto self = weak.lock();
  if (!self) return;
  // The view reports its own failures shortly after this one, through another channel:
  // only a load still waiting a moment later is one the engine dropped.
  auto held = GObjectPtr<WebKitWebResource>::retain(resource);
  self->app_.post_after(std::chrono::milliseconds(500), [weak, held] {
    auto w = weak.lock();
    if (!w || webkit_web_view_get_main_resource(w->view_.get()) != held.get()) return;
    const char* uri = webkit_web_resource_get_uri(held.get());
    (void)w->end_load(w->load_.dropped(uri ? uri : ""));
  });
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  // Never a second window: the hook decides where the URL goes.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (self->options_.on_new_window && uri) {
    const std::string url(uri);
    try {
      self->options_.on_new_window(url);
    } catch (...) {
    }
  }
  return nullptr;
}

namespace {

using MenuItemPtr = GObjectPtr<WebKitContextMenuItem>;

// The engine's items that do the job of one of the shell's entries.
struct EngineAction {
  WebKitContextMenuAction action;
  ContextEntry entry;
};
constexpr EngineAction kEngineActions[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, ContextEntry::SpellingSuggestions},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, ContextEntry::SpellingSuggestions},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, ContextEntry::AddToDictionary},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, ContextEntry::CopyLinkAddress},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, ContextEntry::CopyImage},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, ContextEntry::Cut},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, ContextEntry::Copy},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, ContextEntry::Paste},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, ContextEntry::SelectAll},
};

// A new item doing the engine's own action for `entry`, under the shell's label.
MenuItemPtr engine_action_item(ContextEntry entry) {
  const std::string label(context_entry_label(entry));
  for (const auto& a : kEngineActions)
    if (a.entry == entry && entry != ContextEntry::SpellingSuggestions)
      return MenuItemPtr::sink(webkit_context_menu_item_new_from_stock_action_with_label(a.action, label.c_str()));
  return {};
}

// "Open Link in Browser": the link goes to the window's hook. The action may outlive
// the window, so its handler holds the window weakly.
MenuItemPtr open_outside_item(const std::shared_ptr<GtkShellWindow>& window, const std::string& url,
                              std::function<void(std::string_view)> hook) {
  auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("open-link-in-browser", nullptr));
  struct Target {
    std::weak_ptr<GtkShellWindow> window;
    std::string url;
    std::function<void(std::string_view)> hook;
  };
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        const auto* t = static_cast<Target*>(data);
        if (t->window.expired() || !t->hook) return;
        try {
          t->hook(t->url);
        } catch (...) {
        }
      }),
      new Target{window, url, std::move(hook)}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
      GConnectFlags(0));
  const std::string label(context_entry_label(ContextEntry::OpenLinkInBrowser));
  return MenuItemPtr::sink(webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr));
}

}  // namespace

// The shell's menu in place of the browser's: the engine's spelling items and the
// editing items it offers are kept (they carry the engine's enabled state and act on the
// word or field under the pointer); every other engine item goes.
gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                         gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  try {
    ContextMenuTarget target;
    const guint context = webkit_hit_test_result_get_context(hit);
    target.editable = (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE) != 0;
    target.has_selection = (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION) != 0;
    target.image = (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE) != 0;
    if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK)
      if (const char* uri = webkit_hit_test_result_get_link_uri(hit)) target.link_url = uri;

    std::vector<std::pair<ContextEntry, MenuItemPtr>> engine;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      for (const auto& a : kEngineActions)
        if (a.action == action) {
          engine.emplace_back(a.entry, MenuItemPtr::retain(item));
          if (a.entry == ContextEntry::SpellingSuggestions || a.entry == ContextEntry::AddToDictionary)
            target.misspelled = true;
        }
    }
    auto kept = [&engine](ContextEntry entry) {
      std::vector<MenuItemPtr> out;
      for (auto& [e, item] : engine)
        if (e == entry) out.push_back(item);
      return out;
    };

    std::vector<MenuItemPtr> items;
    for (const ContextEntry entry : context_menu_entries(target)) {
      switch (entry) {
        case ContextEntry::Separator:
          items.push_back(MenuItemPtr::sink(webkit_context_menu_item_new_separator()));
          break;
        case ContextEntry::SpellingSuggestions:
          for (auto& item : kept(entry)) items.push_back(std::move(item));
          break;
        case ContextEntry::OpenLinkInBrowser:
          items.push_back(
              open_outside_item(self->shared_from_this(), target.link_url, self->options_.on_open_link_outside));
          break;
        case ContextEntry::Cut:
        case ContextEntry::Copy:
        case ContextEntry::Paste:
        case ContextEntry::SelectAll:
          // The engine's own, where it has one: it knows whether there is anything to cut.
          if (auto own = kept(entry); !own.empty()) {
            items.push_back(std::move(own.front()));
            break;
          }
          [[fallthrough]];
        default: items.push_back(engine_action_item(entry)); break;
      }
    }
    webkit_context_menu_remove_all(menu);
    for (auto& item : items)
      if (item) webkit_context_menu_append(menu, item.get());
    return items.empty() ? TRUE : FALSE;  // TRUE: no menu at all
  } catch (...) {
    webkit_context_menu_remove_all(menu);
    return TRUE;
  }
}

gboolean GtkShellWindow::on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  webkit_script_message_reply_ref(reply);
  auto reply_ref = std::shared_ptr<WebKitScriptMessageReply>(reply, &webkit_script_message_reply_unref);
  auto context = GObjectPtr<JSCContext>::retain(jsc_value_get_context(message));
  self->app_.keep_script_context(context.get());

  // "<sender's address>\n<call>", read by the bridge; anything but a string reads as malformed.
  IpcMessage ipc;
  ipc.window_label = self->options_.label;
  ipc.webview_label = self->options_.label;
  if (jsc_value_is_string(message)) {
    GCharPtr raw(jsc_value_to_string(message));
    ipc.text = raw.get();
  }

  // Answers with the frame on the loop thread, whichever thread settles: JSC values
  // belong to it. The frame goes as its JSON text, which the transport reads: a string
  // crosses to the web process for less than an object. No frame (a dropped call) is
  // answered with null, which settles nothing.
  // The sink holds no pointer to the window or the application: a reply may come after
  // either is gone, and then it only settles a call nobody waits for.
  const MessengerCodec* codec = self->options_.ipc_codec;
  auto answer = [reply_ref, context, codec](const std::string& frame) {
    auto value = GObjectPtr<JSCValue>::adopt(frame.empty() ? jsc_value_new_null(context.get())
                                                           : jsc_value_new_string(context.get(), frame.c_str()));
    // The engine could not take the frame (out of memory): the call still settles.
    if (!value) value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), codec->failed({}).c_str()));
    webkit_script_message_reply_return_value(reply_ref.get(), value.get());
  };
  IpcReplySink sink = [loop_thread = self->app_.loop_thread(), answer, codec](std::string text) {
    if (std::this_thread::get_id() == loop_thread) {
      answer(codec->reply({}, text));
    } else {
      post_to_loop([answer, frame = codec->reply({}, text)] { answer(frame); });
    }
  };
  try {
    self->options_.on_ipc(std::move(ipc), std::move(sink));
  } catch (...) {
    answer(codec->failed({}));
  }
  return TRUE;
}

// --- requests -------------------------------------------------------------------------

Result<void> GtkShellWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_.get()));
  return ok();
}
Result<void> GtkShellWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  return ok();
}
Result<void> GtkShellWindow::minimize() {
  gtk_window_iconify(window_.get());
  return ok();
}
Result<void> GtkShellWindow::unminimize() {
  gtk_window_deiconify(window_.get());
  return ok();
}
Result<void> GtkShellWindow::maximize() {
  // NOTE: weston (10) answers a maximise asked for before the window's first configure
  // with a maximised size of 0 x 0, and then ends the client for committing its own size.
  // On Wayland the maximise waits for that first configure.
  if (!position_known() && !configured_) {
    maximize_when_configured_ = true;
    return ok();
  }
  gtk_window_maximize(window_.get());
  return ok();
}
Result<void> GtkShellWindow::unmaximize() {
  maximize_when_configured_ = false;
  gtk_window_unmaximize(window_.get());
  return ok();
}
Result<void> GtkShellWindow::toggle_maximize() { return is_maximized().value_or(false) ? unmaximize() : maximize(); }
void GtkShellWindow::use_launch_activation(const LaunchActivation& activation) { activation_ = activation; }

bool GtkShellWindow::position_known() const { return !on_wayland(GTK_WIDGET(window_.get())); }

Result<void> GtkShellWindow::set_focus() {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!w || !gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return fail("window is not visible");
  // Used once: a later tray click is not that launch's request.
  const LaunchActivation activation = std::exchange(activation_, {});
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_WINDOW(w)) {
    // NOTE: a Wayland compositor raises a window only for an xdg-activation token. GTK
    // activates with the display's startup id once; without one it asks for a token of
    // its own, which compositors honour only while this program has the focus already.
    const std::string& token =
        activation.xdg_activation_token.empty() ? activation.startup_id : activation.xdg_activation_token;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(w), token.c_str());
    gtk_window_present_with_time(window_.get(), GDK_CURRENT_TIME);
    return ok();
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(w)) {
    // The launch's startup id ends the launcher's startup notification (its busy
    // cursor); one made of a click's time ("_TIME…") also presents with that time.
    if (!activation.startup_id.empty()) gtk_window_set_startup_id(window_.get(), activation.startup_id.c_str());
    // NOTE: present() with the X server's current time, so focus stealing prevention in
    // the window manager treats a tray click or a second launch as the user's own request.
    gtk_window_present_with_time(window_.get(), gdk_x11_get_server_time(w));
    return ok();
  }
#endif
  gtk_window_present(window_.get());
  return ok();
}
Result<void> GtkShellWindow::start_dragging() {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!w) return fail("window is not realized");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  GdkModifierType mask{};
  gdk_device_get_state(pointer, w, nullptr, &mask);
  // The request arrives after the press; if the button is already up, it was a click.
  if (!(mask & GDK_BUTTON1_MASK)) return ok();
  // NOTE: the move starts with the first motion, not at the press. Handing the pointer
  // to the window manager at once would swallow the release, and the second press of a
  // double click (toggle maximise) would never reach the page.
  drag_armed_ = true;
  return ok();
}

gboolean GtkShellWindow::on_motion(GtkWidget*, GdkEventMotion* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (!self->drag_armed_) return FALSE;
  self->drag_armed_ = false;
  if (!(e->state & GDK_BUTTON1_MASK)) return FALSE;
  if (GdkSeat* seat = gdk_device_get_seat(e->device)) gdk_seat_ungrab(seat);
  // Start from where the button went down, so the distance already travelled counts.
  gtk_window_begin_move_drag(self->window_.get(), 1, int(self->press_x_), int(self->press_y_), e->time);
  return TRUE;
}

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  self->user_at_page();
  if (e->button == 1) {
    self->press_x_ = e->x_root;
    self->press_y_ = e->y_root;
  }
  return FALSE;
}

gboolean GtkShellWindow::on_button_release(GtkWidget*, GdkEventButton* e, gpointer p) {
  if (e->button == 1) static_cast<GtkShellWindow*>(p)->drag_armed_ = false;
  return FALSE;
}

Result<void> GtkShellWindow::set_fullscreen(bool on) {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  // NOTE: a Wayland window cannot be placed, but it can ask for full screen on a given
  // monitor: the one of the last place asked for (a restored one).
  if (on && requested_position_ && !position_known()) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    GdkMonitor* wanted =
        gdk_display_get_monitor_at_point(display, requested_position_->x / scale, requested_position_->y / scale);
    for (int i = 0; wanted && i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) != wanted) continue;
      gtk_window_fullscreen_on_monitor(window_.get(), gtk_widget_get_screen(widget), i);
      return ok();
    }
  }
  on ? gtk_window_fullscreen(window_.get()) : gtk_window_unfullscreen(window_.get());
  return ok();
}
Result<void> GtkShellWindow::set_size(PhysicalSize size) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  gtk_window_resize(window_.get(), std::max(1, int(size.width) / scale), std::max(1, int(size.height) / scale));
  // NOTE: GTK sends the resize at its next layout pass, while a maximise goes to the
  // window manager at once. Sent now, the size reaches the window manager first and is
  // the one it restores when the window is un-maximised. Not on Wayland: GTK keeps the
  // size for un-maximising itself, and a surface committed at another size than the
  // maximised one the compositor asked for is a protocol error (weston ends the client).
  if (gtk_widget_get_realized(GTK_WIDGET(window_.get())) && position_known())
    gtk_container_check_resize(GTK_CONTAINER(window_.get()));
  return ok();
}
Result<void> GtkShellWindow::set_position(PhysicalPosition pos) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  requested_position_ = pos;
  gtk_window_move(window_.get(), pos.x / scale, pos.y / scale);
  return ok();
}
Result<void> GtkShellWindow::set_decorations(bool on) {
  gtk_window_set_decorated(window_.get(), on);
  return ok();
}
Result<void> GtkShellWindow::set_badge_count(std::optional<std::int64_t> count) {
  // The launcher-entry signal that docks and panels with badges listen for (Unity,
  // Plank, Dash to Dock, KDE). Without a session bus or a listener this changes nothing.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return ok();
  auto owned = GObjectPtr<GDBusConnection>::adopt(bus);
  const std::string app_uri = "application://" + app_.identifier() + ".desktop";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GErrorOut err;
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/corvella",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &props), err.out());
  if (err) return fail(err.message());
  return ok();
}

// --- queries --------------------------------------------------------------------------

Result<bool> GtkShellWindow::is_maximized() const {
  // NOTE: on Wayland the new size of a maximise reaches the configure handler before GTK
  // has taken the state that came with it (its window-state event is queued after the
  // configure event); the GDK window already has it.
  if (maximize_when_configured_) return true;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (w && !position_known()) return (gdk_window_get_state(w) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return bool(gtk_window_is_maximized(window_.get()));
}
Result<bool> GtkShellWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
Result<bool> GtkShellWindow::is_visible() const { return bool(gtk_widget_get_visible(GTK_WIDGET(window_.get()))); }
Result<bool> GtkShellWindow::is_focused() const { return focused_; }
Result<bool> GtkShellWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
Result<bool> GtkShellWindow::is_decorated() const { return bool(gtk_window_get_decorated(window_.get())); }
Result<bool> GtkShellWindow::is_resizable() const { return bool(gtk_window_get_resizable(window_.get())); }
Result<bool> GtkShellWindow::is_always_on_top() const { return (state_ & GDK_WINDOW_STATE_ABOVE) != 0; }
Result<bool> GtkShellWindow::is_enabled() const { return bool(gtk_widget_get_sensitive(GTK_WIDGET(window_.get()))); }
Result<std::string> GtkShellWindow::title() const {
  const char* t = gtk_window_get_title(window_.get());
  return std::string(t ? t : "");
}
Result<Theme> GtkShellWindow::theme() const { return options_.theme; }
Result<double> GtkShellWindow::scale_factor() const {
  return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())));
}
Result<PhysicalPosition> GtkShellWindow::inner_position() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!w) return fail("window is not realized");
  int x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalPosition{x * s, y * s};
}
Result<PhysicalPosition> GtkShellWindow::outer_position() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!w) return fail("window is not realized");
  // Until the window manager has placed the window, the server has it at 0,0: its place
  // is the one asked for.
  if (!placed_by_manager_ && requested_position_) return *requested_position_;
  GdkRectangle r{};
  gdk_window_get_frame_extents(w, &r);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalPosition{r.x * s, r.y * s};
}
Result<PhysicalSize> GtkShellWindow::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_.get(), &w, &h);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalSize{std::uint32_t(w * s), std::uint32_t(h * s)};
}
Result<PhysicalSize> GtkShellWindow::outer_size() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!w) return inner_size();
  GdkRectangle r{};
  gdk_window_get_frame_extents(w, &r);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalSize{std::uint32_t(r.width * s), std::uint32_t(r.height * s)};
}

std::optional<PhysicalSize> GtkShellWindow::min_inner_size() const {
  if (!options_.min_inner_size) return std::nullopt;
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalSize{std::uint32_t(std::lround(options_.min_inner_size->width)) * std::uint32_t(s),
                      std::uint32_t(std::lround(options_.min_inner_size->height)) * std::uint32_t(s)};
}

Result<Monitor> GtkShellWindow::monitor_info(GdkMonitor* m) const {
  if (!m) return fail("no monitor");
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle work{};
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "",
                 {std::uint32_t(r.width * s), std::uint32_t(r.height * s)},
                 {r.x * s, r.y * s},
                 double(s),
                 {work.x * s, work.y * s, std::uint32_t(work.width * s), std::uint32_t(work.height * s)}};
}
Result<std::optional<Monitor>> GtkShellWindow::current_monitor() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!w) return std::optional<Monitor>();
  auto m = monitor_info(gdk_display_get_monitor_at_window(gdk_window_get_display(w), w));
  return m ? std::optional<Monitor>(*m) : std::nullopt;
}
Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* p = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!p && d && gdk_display_get_n_monitors(d) > 0) p = gdk_display_get_monitor(d, 0);
  auto m = monitor_info(p);
  return m ? std::optional<Monitor>(*m) : std::nullopt;
}
Result<std::vector<Monitor>> GtkShellWindow::available_monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i)
    if (auto m = monitor_info(gdk_display_get_monitor(d, i))) out.push_back(*m);
  return out;
}
Result<std::optional<Monitor>> GtkShellWindow::monitor_from_point(double x, double y) const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::optional<Monitor>();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* gm = gdk_display_get_monitor(d, i);
    auto m = monitor_info(gm);
    if (m && x >= m->position.x && y >= m->position.y && x < m->position.x + double(m->size.width) &&
        y < m->position.y + double(m->size.height))
      return std::optional<Monitor>(*m);
  }
  return std::optional<Monitor>();
}
Result<PhysicalPosition> GtkShellWindow::cursor_position() const {
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  return PhysicalPosition{x * s, y * s};
}

// --- webview --------------------------------------------------------------------------

// Until the first load the window has no view, and no page for a script to run in.
Result<void> GtkShellWindow::evaluate_script(std::string_view script) {
  if (!view_) return ok();
  const std::string text(script);
  webkit_web_view_evaluate_javascript(view_.get(), text.c_str(), gssize(text.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return ok();
}

std::string GtkShellWindow::url() const {
  if (!view_) return "";
  const char* u = webkit_web_view_get_uri(view_.get());
  return u ? u : "";
}

Result<void> GtkShellWindow::reload() {
  if (first_load_pending_) {
    start_first_load();  // nothing loaded yet: the first load is the reload
    return ok();
  }
  webkit_web_view_reload(view_.get());
  return ok();
}

Result<void> GtkShellWindow::load_url(std::string_view url) {
  const std::string text(url);
  // Asked for before the first load: that load is replaced, not run after it.
  first_load_pending_ = false;
  first_load_ = SourceId();
  load_then_show(text.c_str());
  first_load_started();
  return ok();
}

Result<void> GtkShellWindow::download(std::string_view url) {
  const std::string text(url);
  ensure_view();
  // The context's download handling names the file and tells the user where it went.
  const auto d = GObjectPtr<WebKitDownload>::adopt(webkit_web_view_download_uri(view_.get(), text.c_str()));
  if (!d) return fail("the download could not start");
  app_.watch_download(d.get());
  return ok();
}

void GtkShellWindow::send_channel_message(std::uint32_t channel_id, std::string text) {
  // For whichever document is shown when the message is delivered.
  auto self = weak_from_this();
  app_.post([self, channel_id, text = std::move(text)]() mutable {
    if (auto w = self.lock()) w->send_channel_message(w->load_.document(), channel_id, std::move(text));
  });
}

void GtkShellWindow::send_channel_message(std::uint64_t document, std::uint32_t channel_id, std::string text) {
  auto self = weak_from_this();
  app_.post([self, document, channel_id, text = std::move(text)] {
    auto w = self.lock();
    if (!w || !w->view_ || w->load_.document() != document || !w->options_.ipc_codec) return;
    // The bridge world of the current document delivers it only if that document named
    // the channel itself.
    const std::string script = messenger_delivery_script(w->options_.ipc_codec->channel(channel_id, text));
    webkit_web_view_evaluate_javascript(w->view_.get(), script.c_str(), gssize(script.size()), kBridgeWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<void> GtkShellWindow::set_zoom(double factor) {
  // Before the view exists, the zoom it is made with.
  if (view_) webkit_web_view_set_zoom_level(view_.get(), factor);
  else options_.zoom = factor;
  return ok();
}

double GtkShellWindow::zoom() const { return view_ ? webkit_web_view_get_zoom_level(view_.get()) : options_.zoom; }

bool GtkShellWindow::run_zoom_hook(std::optional<ZoomCommand> command) {
  if (!command || !options_.on_zoom) return false;
  try {
    options_.on_zoom(*command);
  } catch (...) {
  }
  return true;
}

gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  self->user_at_page();
  constexpr guint kSuper = GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK;
  const auto command = zoom_command_for_key(gdk_keyval_to_unicode(e->keyval), (e->state & GDK_CONTROL_MASK) != 0,
                                            (e->state & GDK_MOD1_MASK) != 0, (e->state & kSuper) != 0);
  return self->run_zoom_hook(command) ? TRUE : FALSE;
}

gboolean GtkShellWindow::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  self->user_at_page();
  const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
  if (!ctrl) return FALSE;  // the page scrolls
  double delta = 0;
  switch (e->direction) {
    case GDK_SCROLL_UP: delta = -1; break;
    case GDK_SCROLL_DOWN: delta = 1; break;
    case GDK_SCROLL_SMOOTH: {
      // A touchpad reports the travel in small parts: one step per wheel notch's worth.
      double dx = 0, dy = 0;
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
      self->smooth_scroll_ += dy;
      if (std::abs(self->smooth_scroll_) < 1) return TRUE;
      delta = self->smooth_scroll_;
      self->smooth_scroll_ = 0;
      break;
    }
    default: return TRUE;  // sideways: nothing, and no sideways scroll under Ctrl either
  }
  self->run_zoom_hook(zoom_command_for_wheel(delta, ctrl));
  return TRUE;
}

Result<void> GtkShellWindow::run_editing_command(std::string_view command) {
  static constexpr std::pair<std::string_view, const char*> kCommands[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [name, webkit_name] : kCommands) {
    if (name == command) {
      if (view_) webkit_web_view_execute_editing_command(view_.get(), webkit_name);
      return ok();
    }
  }
  return fail("unknown editing command " + std::string(command));
}

}  // namespace corvella::platform::gtk
