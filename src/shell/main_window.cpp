#include "shell/main_window.hpp"

#include <array>
#include <string>

namespace corvella::shell {
namespace {

struct MimeType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kMimeTypes{
    MimeType{".html", "text/html"},      MimeType{".js", "text/javascript"}, MimeType{".css", "text/css"},
    MimeType{".svg", "image/svg+xml"},   MimeType{".png", "image/png"},      MimeType{".json", "application/json"},
    MimeType{".ico", "image/x-icon"},
};

std::string mime_for(std::string_view key) {
  for (const auto& m : kMimeTypes)
    if (key.ends_with(m.extension)) return std::string(m.type);
  return "application/octet-stream";
}

// Asset keys are paths inside the frontend folder with a leading "/".
std::string as_key(std::string_view path) {
  std::string key(path);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

}  // namespace

platform::WindowOptions main_window_options() {
  platform::WindowOptions o;
  o.label = std::string(kMainLabel);
  o.title = "Corvella";
  o.url = std::string(kLoaderUrl);
  o.inner_size = {1360, 900};
  o.min_inner_size = platform::LogicalSize{940, 640};
  o.center = true;
  o.resizable = true;
  o.decorations = false;
  o.visible = true;
  o.focused = true;
  o.theme = platform::Theme::Dark;
  o.background = kBackground;
  o.user_agent = std::string(kUserAgent);
  o.file_drop = false;
  return o;
}

Result<std::shared_ptr<platform::Window>> create_main_window(const AppHandle& handle,
                                                             platform::WindowOptions options) {
  return handle.platform().create_window(std::move(options));
}

std::optional<platform::Asset> serve_local_asset(const config::Context& context, std::string_view path) {
  std::string base(path);
  // The query and fragment are not part of the asset path.
  if (auto cut = base.find_first_of("?#"); cut != std::string::npos) base.resize(cut);
  std::string trimmed = base;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::array<std::string, 4> candidates{as_key(base), as_key(trimmed + ".html"),
                                              as_key(trimmed == "/" ? "/index.html" : trimmed + "/index.html"),
                                              as_key("index.html")};
  for (const auto& key : candidates) {
    if (auto bytes = context.asset(key)) return platform::Asset{mime_for(key), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace corvella::shell
