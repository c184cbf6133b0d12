// GTK 3 + WebKitGTK 4.1 backend: the event loop, the shared web context with the local
// origin's scheme, and the window registry.
#include <enchant.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/gtk/backend.hpp"
#include "platform/os.hpp"
#include "platform/posix/rendering.hpp"
#include "platform/spelling.hpp"

namespace corvella::platform {

std::unique_ptr<Application> make_application(AppOptions options) {
  return std::make_unique<gtk::GtkApp>(std::move(options));
}

namespace gtk {

GtkApp::GtkApp(AppOptions options) : options_(std::move(options)) {}

GtkApp::~GtkApp() {
  // Nothing GLib still holds may call into this object once it is gone.
  signal_sources_.clear();
  signals_.disconnect_all();
  shortcut_.reset();
  windows_.clear();
}

namespace {

// GTK parses the whole stylesheet of its theme when it makes its settings (at the first
// widget) and again on every change of the dark preference: about 15 ms of the loop
// thread each time, during start-up. A dark preference set as the settings' default is
// the one they are made with, so only the dark stylesheet is read. A settings file of
// the user's that names a preference still wins, and the window then sets its own.
void start_with_dark_theme() {
  auto* klass = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SETTINGS));
  GParamSpec* spec = g_object_class_find_property(klass, "gtk-application-prefer-dark-theme");
  if (spec && G_IS_PARAM_SPEC_BOOLEAN(spec)) G_PARAM_SPEC_BOOLEAN(spec)->default_value = TRUE;
  g_type_class_unref(klass);
}

// Text fields are checked in the user's languages that have a dictionary, found through
// Enchant as the engine finds them (Hunspell, Aspell... whatever the user installed).
void enable_spell_checking(WebKitWebContext* context) {
  const auto wanted = user_languages(environment_variable("LANGUAGE"), environment_variable("LANG"));
  // No language (the C locale): Enchant's providers are not even loaded.
  if (wanted.empty()) return;
  EnchantBroker* broker = enchant_broker_init();
  if (!broker) return;
  const auto languages = with_dictionaries(
      wanted, [broker](const std::string& tag) { return enchant_broker_dict_exists(broker, tag.c_str()) != 0; });
  enchant_broker_free(broker);
  if (languages.empty()) return;  // nothing to check against: no underline is better than a wrong one
  std::vector<const char*> list;
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace

bool GtkApp::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

int GtkApp::run(std::function<void()> on_ready) {
  // The window class names the desktop entry, so docks match the window to it.
  if (!options_.identifier.empty()) g_set_prgname(options_.identifier.c_str());
  const RenderingFacts facts = posix::read_rendering_facts();
  acceleration_ = choose_acceleration(facts);
  RenderingFacts unforced = facts;
  unforced.forced.reset();
  const bool software_gl = choose_acceleration(unforced) == Acceleration::Never;
  // NOTE: WebKitGTK 2.50's DMA-BUF renderer sets up GL (an EGL display on Mesa, LLVM
  // with llvmpipe) in the UI process as the web context is made, so before the web
  // process can be launched. With compositing off its switch moves that set-up to the
  // first page load, after the web process is launched and beside it. Measured on
  // llvmpipe with the window shown first, dropping the switch made the hosted page load
  // 7-13% later. On software GL what is left of that set-up here comes up empty
  // (keep_gl_driver_out says how). Set here, on the main thread, before any WebKit or GTK
  // code reads them or calls EGL.
  if (acceleration_ == Acceleration::Never) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (software_gl) keep_gl_driver_out();
  } else {
    allow_graphics_warmup();
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  if (acceleration_ == Acceleration::Default) {
    // Compositing on: the engine's GL set-up starts now, beside the window's.
    graphics_warmup_ = start_graphics_warmup(gdk_display_get_default(), software_gl);
  }
  if (options_.theme == Theme::Dark) start_with_dark_theme();
  loop_thread_ = std::this_thread::get_id();
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  // A desktop session that ends (log-out, shutdown) sends SIGTERM or SIGHUP: that is a
  // clean exit, so the exit handlers run and the window state is saved.
  for (int sig : {SIGTERM, SIGHUP})
    signal_sources_.emplace_back(g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          (void)static_cast<GtkApp*>(self)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  post(std::move(on_ready));
  g_main_loop_run(loop_.get());
  graphics_warmup_ = {};
  handlers_.run_exit_handlers();
  return exit_code_;
}

Result<void> GtkApp::request_exit(int code) {
  if (!loop_ || !g_main_loop_is_running(loop_.get())) return fail("the event loop is not running");
  exit_code_ = code;
  g_main_loop_quit(loop_.get());
  return {};
}

void GtkApp::cleanup_before_exit() {
  windows_.each([](GtkShellWindow& w) { (void)w.hide(); });
  handlers_.run_exit_handlers();
}

namespace {

gboolean run_posted(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  try {
    (*f)();
  } catch (...) {
    // Nothing may unwind through GLib.
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void GtkApp::post(std::function<void()> fn) { post_to_loop(std::move(fn)); }

void post_to_loop(std::function<void()> fn) {
  // Always queued, never run in place (g_main_context_invoke would call it at once on
  // the owning thread): a post made on the loop thread runs after the current event.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), &delete_posted);
}

void GtkApp::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &run_posted,
                     new std::function<void()>(std::move(fn)), &delete_posted);
}

WebKitWebContext* GtkApp::web_context() {
  if (context_) return context_.get();
  // The webview keeps the hosted app's cookies and storage under the identifier, in the
  // user's data and cache folders.
  const auto data = std::filesystem::path(g_get_user_data_dir()) / options_.identifier;
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / options_.identifier;
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitWebContext* ctx = context_.get();
  signals_.connect(ctx, "download-started", G_CALLBACK(&GtkApp::on_download_started), this);
  enable_spell_checking(ctx);
  if (!options_.local_scheme.empty()) {
    webkit_web_context_register_uri_scheme(ctx, options_.local_scheme.c_str(), &GtkApp::on_scheme_request, this,
                                           nullptr);
    // Secure and CORS-enabled, so the local page is a secure context that may fetch the
    // app host like any https page would.
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, options_.local_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, options_.local_scheme.c_str());
  }
  return ctx;
}

void GtkApp::keep_script_context(JSCContext* context) {
  if (context && context != script_context_.get()) script_context_ = GObjectPtr<JSCContext>::retain(context);
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetResponse answer = answer_asset(self->options_.assets, path ? path : "/");
  const gsize size = answer.body.size();
  const BytesPtr bytes(g_bytes_new(answer.body.data(), size));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), guint(answer.status), std::string(answer.reason).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowOptions options) {
  if (auto free = windows_.check_free(options.label); !free) return std::unexpected(free.error());
  auto window = std::make_shared<GtkShellWindow>(*this, std::move(options));
  window->build();
  windows_.add(window);
  if (!menu_.empty()) attach_menu_bar(*window);
  // The handlers restore the window's saved state before it is first shown.
  handlers_.window_created(*window);
  window->open();
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) { return windows_.find(label); }

Result<void> GtkApp::set_menu(std::vector<MenuItem> menu, MenuHandler handler) {
  if (auto checked = check_menu_accelerators(menu); !checked) return checked;
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
  // The application's menu goes to every window that has none of its own.
  windows_.each([this](GtkShellWindow& w) { attach_menu_bar(w); });
  return {};
}

void GtkApp::attach_menu_bar(GtkShellWindow& window) {
  const auto accel = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window.gtk_window(), accel.get());
  GtkWidget* bar = build_menu_bar(menu_, window, *this, menu_handler_, accel.get());
  gtk_box_pack_start(window.layout(), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(window.layout(), bar, 0);
  gtk_widget_show_all(bar);
}

Result<void> GtkApp::create_tray(TrayOptions options) {
  auto tray = make_tray(*this, std::move(options));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

Result<void> GtkApp::set_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options) {
  shortcut_.reset();  // the old chord is let go before the new one is grabbed
  auto shortcut = make_global_shortcut(chord, std::move(options));
  if (!shortcut) return std::unexpected(shortcut.error());
  shortcut_ = std::move(*shortcut);
  return {};
}

}  // namespace gtk
}  // namespace corvella::platform
