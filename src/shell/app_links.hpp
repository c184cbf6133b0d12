#pragma once
// Links that open in the window: "corvella://app/<path>?<query>#<fragment>" stands for
// "https://<app host>/<path>?<query>#<fragment>". Anything that does not map onto the app
// host is ignored with one log line: never loaded, never handed to another program.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::shell {

struct AppHandle;

inline constexpr std::string_view kLinkScheme = "corvella";
inline constexpr std::string_view kLinkHost = "app";
inline constexpr std::size_t kMaxLinkBytes = 8 * 1024;

// The app address a link stands for, or why it is refused, e.g.
//   "it is longer than 8 KiB"   "its scheme is not corvella:"   "it has user info"
//   "it has a port"   "its host is not app"   "its path climbs above the root"
Result<std::string> app_url_for_link(std::string_view link, std::string_view app_host);

// The link among a launch's arguments (program path first, not a link): the first
// argument that parses as an absolute URL. Nothing when there is none.
std::optional<std::string> link_argument(const std::vector<std::string>& args);

// The link a launch brought, held until the hosted app has loaded in the main window.
class PendingLink {
 public:
  void set(std::string app_url);
  // The link, once: later calls give nothing until another is set.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> url_;
};

// Maps `link` and logs one line when it is refused. Thread-safe.
std::optional<std::string> accept_link(std::string_view link, std::string_view app_host);

// A launch's arguments reached the shell (its own at start, or a second launch's). A
// link among them is opened in the main window when the hosted app is showing there,
// or held until it has loaded.
void open_link_from_arguments(const AppHandle& handle, const std::vector<std::string>& args);

// A top document finished loading in the main window: a held link is opened once the
// document is the hosted app's.
void on_main_page_loaded(const AppHandle& handle, std::string_view url);

}  // namespace corvella::shell
