/*
 * Runs the registered handlers in registration order and turns an asset lookup into a complete
 * response, with exceptions stopped at both places.
 */
#include "platform/app_core.hpp"

namespace corvella::platform {
namespace {

// Runs each handler in its own try: the rest of the list still runs.
template <class List, class... Args>
void run_each(const List& handlers, Args&... args) {
  // A handler must not register another in the list being run: push_back could move the vector
  // under this loop.
  for (const auto& fn : handlers) {
    try {
      fn(args...);
    } catch (...) {
    }
  }
}

}  // namespace

void AppHandlers::run_exit_handlers() {
  if (exit_ran_) return;
  // Set before the handlers run, so one that leads back here does not start the list again.
  exit_ran_ = true;
  run_each(exit_);
}

void AppHandlers::dispatch_window_event(Window& window, WindowEvent& event) { run_each(events_, window, event); }

void AppHandlers::window_created(Window& window) { run_each(created_, window); }

AssetResponse answer_asset(const AssetHandler& handler, std::string_view path) {
  std::optional<Asset> asset;
  try {
    if (handler) asset = handler(path);
  } catch (...) {
    asset.reset();
  }
  if (asset) return {200, "OK", std::move(asset->mime_type), std::move(asset->bytes)};
  const std::string text = "Not found: " + std::string(path) + "\n";
  return {404, "Not Found", "text/plain; charset=utf-8", {text.begin(), text.end()}};
}

// The comparison is case-sensitive: "HTTP:" does not match.
bool is_web_url(std::string_view url) { return url.starts_with("http:") || url.starts_with("https:"); }

}  // namespace corvella::platform
