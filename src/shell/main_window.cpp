/*
 * Assembles the main window's options, connects its webview events to the bridge, navigation,
 * recovery and zoom code, and serves embedded assets for the local origin. Creation starts from
 * the plain options and adds the hooks; the bridge and its scripts are added only when the handle
 * has a router. The message and zoom hooks find the window by label when they run, since it does
 * not exist yet while the options are built. The saved zoom is read once at that point, so
 * settings must be loaded before.
 */
#include "shell/main_window.hpp"

#include <array>
#include <string>
#include <utility>

#include "bridge/wire.hpp"
#include "platform/local_origin.hpp"
#include "shell/navigation.hpp"
#include "shell/recovery.hpp"

namespace corvella::shell {
namespace {

struct MimeType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kMimeTypes{
    MimeType{".html", "text/html"},    MimeType{".js", "text/javascript"}, MimeType{".css", "text/css"},
    MimeType{".svg", "image/svg+xml"}, MimeType{".png", "image/png"},      MimeType{".json", "application/json"},
    MimeType{".ico", "image/x-icon"},
};

// Matching is by suffix and case-sensitive: "/a.json" does not end in ".js", so row order does not
// matter, while "/A.PNG" falls through to the generic type.
std::string mime_for(std::string_view key) {
  for (const auto& m : kMimeTypes)
    if (key.ends_with(m.extension)) return std::string(m.type);
  return "application/octet-stream";
}

// Asset keys are paths inside the frontend folder with a leading "/".
std::string as_key(std::string_view path) {
  // An empty path becomes "/", and a path that already starts with a slash is unchanged.
  std::string key(path);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

}  // namespace

std::string loader_url() { return platform::local_origin_text() + "/index.html"; }

platform::WindowOptions main_window_options() {
  platform::WindowOptions o;
  o.label = std::string(kMainLabel);
  o.title = "Corvella";
  o.url = loader_url();
  o.inner_size = {1360, 900};
  o.min_inner_size = platform::LogicalSize{940, 640};
  o.center = true;
  o.resizable = true;
  o.decorations = false;
  o.visible = true;
  o.focused = true;
  o.theme = kMainTheme;
  o.background = kBackground;
  o.user_agent = std::string(kUserAgent);
  o.file_drop = false;
  return o;
}

std::vector<platform::InitScript> page_init_scripts(const config::Context& context, std::string_view invoke_key,
                                                    std::string_view label) {
  auto fill = [&](std::string_view source) {
    std::string text(source);
    for (auto [token, value] : {std::pair<std::string_view, std::string_view>{"__CORVELLA_INVOKE_KEY__", invoke_key},
                                {"__CORVELLA_WINDOW_LABEL__", label},
                                {"__CORVELLA_CHANNEL_PREFIX__", bridge::wire::kChannelPrefix}}) {
      // The search resumes after the inserted value, so a value containing its own token cannot
      // loop forever. Tokens are handled in turn, so text inserted for an earlier one is still
      // scanned for later ones.
      for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    }
    return platform::InitScript{std::move(text)};
  };
  std::vector<platform::InitScript> scripts;
  // Global scripts come first, and page scripts follow in the context's order.
  for (const auto& s : context.global_scripts()) scripts.push_back(fill(s.source));
  for (const auto& s : context.page_scripts()) scripts.push_back(fill(s.source));
  return scripts;
}

platform::WindowOptions main_window_options(const AppHandle& handle) {
  platform::WindowOptions o = main_window_options();
  if (handle.router) {
    o.invoke_key = handle.router->invoke_key();
    // Key and label are taken from the options themselves, so the scripts and the window carry the
    // same values.
    o.init_scripts = page_init_scripts(handle.config(), o.invoke_key, o.label);
    bridge::Router* router = handle.router;
    platform::Application* app = handle.app;
    const std::string label = o.label;
    // The raw pointers stay valid because what the handle points to lives for the whole process.
    // The window is looked up for each message; if it is gone, the router still gets the message
    // and the reply sink, with a null webview.
    o.on_ipc = [router, app, label](platform::IpcMessage message, platform::IpcReplySink reply) {
      auto window = app->window(label);
      router->receive(std::move(message), std::move(reply), window ? &window->webview() : nullptr);
    };
    o.ipc_max_bytes = bridge::wire::kMaxMessageBytes;
    o.ipc_too_large = std::string(bridge::wire::kTooLarge);
    o.ipc_codec = &bridge::wire::messenger_codec();
  }
  // The hooks copy the handle, since they outlive this call and its reference parameter.
  o.on_navigation = [handle](std::string_view url) { return allow_navigation(handle, url); };
  o.navigation_stays = [handle](std::string_view url) { return navigation_stays(handle, url); };
  o.on_new_window = [handle](std::string_view url) { handle_new_window(handle, url); };
  o.on_load_failed = [handle](const platform::LoadFailure& failure) { return handle_load_failure(handle, failure); };
  o.on_open_link_outside = [](std::string_view url) { open_link_outside(url); };
  o.on_process_failed = [handle](platform::ProcessFailure failure) { return recover_main_window(handle, failure); };
  o.on_page_load = [handle](platform::PageLoad load, std::string_view url) { main_page_loaded(handle, load, url); };
  o.unresponsive_limit = RecoveryPolicy::kUnresponsiveLimit;
  // The settings are read by now (the setup step reads them first).
  if (handle.settings) o.zoom = handle.settings->zoom();
  o.on_zoom = [handle](platform::ZoomCommand command) { handle_zoom(handle, command); };
  return o;
}

void handle_zoom(const AppHandle& handle, platform::ZoomCommand command) {
  auto window = handle.platform().window(kMainLabel);
  if (!window) return;
  // The step starts from the webview's current level, not the saved one. A level the webview
  // refuses is not saved, and one equal to the stored level causes no write.
  const double level = platform::next_zoom(window->webview().zoom(), command);
  if (!window->webview().set_zoom(level)) return;
  // A failed write is the store's to report; the page keeps its zoom for this run.
  if (handle.settings && handle.settings->zoom() != level) (void)handle.settings->set_zoom(level);
}

Result<std::shared_ptr<platform::Window>> create_main_window(const AppHandle& handle) {
  return handle.platform().create_window(main_window_options(handle));
}

std::optional<platform::Asset> serve_local_asset(const config::Context& context, std::string_view path) {
  std::string base(path);
  // The query and fragment are not part of the asset path.
  if (auto cut = base.find_first_of("?#"); cut != std::string::npos) base.resize(cut);
  std::string trimmed = base;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/docs/?x=1" has base "/docs/" and trimmed "/docs", so the keys tried are "/docs/",
  // "/docs.html", "/docs/index.html" and "/index.html". A lone "/" survives the trimming and needs
  // its own case, or the third key would be "//index.html".
  const std::array<std::string, 4> candidates{as_key(base), as_key(trimmed + ".html"),
                                              as_key(trimmed == "/" ? "/index.html" : trimmed + "/index.html"),
                                              as_key("index.html")};
  for (const auto& key : candidates) {
    // The type follows the key that was found, not the requested path: "/docs" answered by
    // "/index.html" is sent as text/html.
    if (auto bytes = context.asset(key)) return platform::Asset{mime_for(key), std::move(*bytes)};
  }
  // Reached only when "/index.html" itself is not among the assets.
  return std::nullopt;
}

}  // namespace corvella::shell
