#include "shell/app_links.hpp"

#include <array>
#include <cstdio>

#include "shell/app_handle.hpp"
#include "shell/main_window.hpp"
#include "support/url.hpp"

namespace corvella::shell {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// "..", ".%2e", "%2e." and "%2e%2e", as the URL Standard counts double-dot segments.
bool is_double_dot(std::string_view s) {
  static constexpr std::array<std::string_view, 4> kForms{"..", ".%2e", "%2e.", "%2e%2e"};
  for (auto form : kForms)
    if (equal_ascii_case(s, form)) return true;
  return false;
}

// The parser removes dot segments as it goes and stops at the root, so a link that
// tries to climb above it is recognised on its path as written (tabs and newlines
// dropped as the parser drops them).
bool climbs_above_root(std::string_view link) {
  std::string text;
  for (char c : link)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  const auto authority = text.find("//");
  if (authority == std::string::npos) return false;
  const auto path_start = text.find('/', authority + 2);
  if (path_start == std::string::npos) return false;
  const auto path_end = text.find_first_of("?#", path_start);
  std::string_view path = std::string_view(text).substr(
      path_start + 1, path_end == std::string::npos ? std::string_view::npos : path_end - path_start - 1);
  int depth = 0;
  while (true) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    if (is_double_dot(segment)) {
      if (--depth < 0) return true;
    } else if (!segment.empty() && !equal_ascii_case(segment, ".") && !equal_ascii_case(segment, "%2e")) {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return false;
}

// What a log line shows of a link: enough to recognise it, never kilobytes.
std::string shown(std::string_view link) {
  constexpr std::size_t kShown = 200;
  std::string out;
  for (char c : link.substr(0, kShown)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  if (link.size() > kShown) out += "...";
  return out;
}

}  // namespace

Result<std::string> app_url_for_link(std::string_view link, std::string_view app_host) {
  if (link.size() > kMaxLinkBytes) return fail("it is longer than 8 KiB");
  auto url = support::Url::parse(link);
  if (!url) return fail("it is not a URL");
  if (url->scheme() != kLinkScheme) return fail("its scheme is not corvella:");
  if (!url->username().empty() || !url->password().empty()) return fail("it has user info");
  if (url->port_number()) return fail("it has a port");
  if (!url->has_host() || !equal_ascii_case(url->hostname_view(), kLinkHost)) return fail("its host is not app");
  if (climbs_above_root(link)) return fail("its path climbs above the root");
  std::string target = "https://" + std::string(app_host) + url->pathname();
  if (auto query = url->query()) target += "?" + std::string(*query);
  if (auto fragment = url->fragment()) target += "#" + std::string(*fragment);
  auto app = support::Url::parse(target);
  // The path, query and fragment cannot leave the app host; checked all the same.
  if (!app || app->scheme() != "https" || app->hostname_view() != app_host || app->port_number())
    return fail("it does not map onto the app host");
  return app->href();
}

std::optional<std::string> link_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Cheap test first: a URL has a scheme and a colon.
    if (args[i].find(':') == std::string::npos) continue;
    if (args[i].size() > kMaxLinkBytes || support::Url::parse(args[i])) return args[i];
  }
  return std::nullopt;
}

void PendingLink::set(std::string app_url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(app_url);
}

std::optional<std::string> PendingLink::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(url_);
  url_.reset();
  return out;
}

std::optional<std::string> accept_link(std::string_view link, std::string_view app_host) {
  auto mapped = app_url_for_link(link, app_host);
  if (mapped) return std::move(*mapped);
  std::fprintf(stderr, "link: ignored %s: %s\n", shown(link).c_str(), mapped.error().message.c_str());
  std::fflush(stderr);
  return std::nullopt;
}

namespace {

bool is_app_page(const AppHandle& handle, std::string_view url) {
  auto parsed = support::Url::parse(url);
  return parsed && parsed->scheme() == "https" && parsed->hostname_view() == handle.config().hosts().app &&
         !parsed->port_number();
}

}  // namespace

void open_link_from_arguments(const AppHandle& handle, const std::vector<std::string>& args) {
  const auto link = link_argument(args);
  if (!link || !handle.links) return;
  auto target = accept_link(*link, handle.config().hosts().app);
  if (!target) return;
  auto window = handle.platform().window(kMainLabel);
  if (window && is_app_page(handle, window->webview().url())) {
    (void)window->webview().load_url(*target);
    return;
  }
  // The loader is still showing (or there is no window yet): the link waits for the app.
  handle.links->set(std::move(*target));
}

void on_main_page_loaded(const AppHandle& handle, std::string_view url) {
  if (!handle.links || !is_app_page(handle, url)) return;
  auto target = handle.links->take();
  if (!target) return;
  if (auto window = handle.platform().window(kMainLabel)) (void)window->webview().load_url(*target);
}

}  // namespace corvella::shell
