#include "shell/navigation.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/opener.hpp"
#include "platform/context_menu.hpp"
#include "shell/lifecycle.hpp"
#include "shell/main_window.hpp"

namespace corvella::shell {
namespace {

enum class SchemeRule { HandOut, Web };

struct SchemeEntry {
  std::string_view scheme;
  SchemeRule rule;
};

// Schemes not listed stay: the local origin's own scheme, about, data, blob, file...
constexpr std::array kSchemes{
    SchemeEntry{"tel", SchemeRule::HandOut},    SchemeEntry{"sms", SchemeRule::HandOut},
    SchemeEntry{"mailto", SchemeRule::HandOut}, SchemeEntry{"http", SchemeRule::Web},
    SchemeEntry{"https", SchemeRule::Web},
};

enum class PathTest {
  Exact,       // the whole path, no trailing slash allowed
  Prefix,      // begins with the text, anything after it
  Section,     // exactly the text, or the text followed by "/"
  UnderSlash,  // the text followed by "/" (the bare text does not match)
};

struct MarketingPath {
  PathTest test;
  std::string_view text;
};

constexpr std::array kMarketingPaths{
    MarketingPath{PathTest::Exact, "/"},         MarketingPath{PathTest::Exact, "/pricing"},
    MarketingPath{PathTest::Prefix, "/compare"}, MarketingPath{PathTest::UnderSlash, "/for"},
    MarketingPath{PathTest::Section, "/docs"},   MarketingPath{PathTest::Exact, "/privacy"},
    MarketingPath{PathTest::Exact, "/terms"},
};

bool path_matches(const MarketingPath& m, std::string_view path) {
  const bool under = path.size() > m.text.size() && path.starts_with(m.text) && path[m.text.size()] == '/';
  switch (m.test) {
    case PathTest::Exact: return path == m.text;
    case PathTest::Prefix: return path.starts_with(m.text);
    case PathTest::Section: return path == m.text || under;
    case PathTest::UnderSlash: return under;
  }
  return false;
}

constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kLocalhostSuffix = ".localhost";

// New-window requests for these are what the page made for the user to keep (an
// export): they are saved, not shown.
constexpr std::array<std::string_view, 2> kSavedSchemes{"blob", "data"};
constexpr std::array<std::string_view, 2> kWebSchemes{"http", "https"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  for (auto item : set)
    if (item == value) return true;
  return false;
}

// The reason goes into the error view's query: every byte but the unreserved ones
// percent-encoded.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

// A page controls the failing address; the view shows only so much of it.
constexpr std::size_t kShownUrlChars = 200;

}  // namespace

bool is_marketing_path(std::string_view path) {
  for (const auto& m : kMarketingPaths)
    if (path_matches(m, path)) return true;
  return false;
}

NavigationDecision decide_navigation(const config::Hosts& hosts, const support::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme.empty()) return NavigationDecision::Stay;
  const SchemeEntry* entry = nullptr;
  for (const auto& s : kSchemes)
    if (s.scheme == scheme) entry = &s;
  if (!entry) return NavigationDecision::Stay;
  if (entry->rule == SchemeRule::HandOut) return NavigationDecision::HandOut;

  // Port ignored throughout; only ".localhost" is a suffix rule.
  const std::string host = url.has_host() ? url.hostname() : std::string();
  if (host == kLocalhost || host.ends_with(kLocalhostSuffix)) return NavigationDecision::Stay;
  if (host == hosts.app) return NavigationDecision::Stay;
  if (host == hosts.apex || host == hosts.www)
    return is_marketing_path(url.pathname()) ? NavigationDecision::HandOut : NavigationDecision::Stay;
  return NavigationDecision::HandOut;
}

bool navigation_stays(const AppHandle& handle, std::string_view url) {
  if (url.empty()) return true;
  auto parsed = support::Url::parse(url);
  return parsed && decide_navigation(handle.config().hosts(), *parsed) == NavigationDecision::Stay;
}

bool allow_navigation(const AppHandle& handle, std::string_view url) {
  if (url.empty()) return true;  // no scheme at all
  auto parsed = support::Url::parse(url);
  // The webview parsed it already; a URL this parser refuses is one the policy cannot
  // vouch for, so it neither loads here nor goes to another program.
  if (!parsed) return false;
  if (decide_navigation(handle.config().hosts(), *parsed) == NavigationDecision::Stay) return true;
  // The handler's outcome changes nothing here: the window keeps its page either way.
  (void)bridge::hand_out(parsed->href());
  return false;
}

void handle_new_window(const AppHandle& handle, std::string_view url) {
  auto parsed = support::Url::parse(url);
  if (!parsed) return;
  const std::string_view scheme = parsed->scheme();
  if (one_of(kSavedSchemes, scheme)) {
    if (auto window = handle.platform().window(kMainLabel)) (void)window->webview().download(parsed->href());
    return;
  }
  if (decide_navigation(handle.config().hosts(), *parsed) == NavigationDecision::HandOut) {
    (void)allow_navigation(handle, parsed->href());
    return;
  }
  // Only the app's own web pages may take the window's place; about:blank, script URLs,
  // file: and the like would only wipe the app's page.
  if (!one_of(kWebSchemes, scheme)) return;
  // The page asked for this URL; it opens here, in the only window, as if the link had
  // no target. The navigation goes through the policy again on its way.
  run_in_main_webview(handle, "window.location.assign(" + nlohmann::json(parsed->href()).dump() + ");");
}

void open_link_outside(std::string_view url) {
  auto parsed = support::Url::parse(url);
  if (!parsed || !platform::opens_outside(parsed->href())) return;
  (void)bridge::hand_out(parsed->href());
}

std::string error_view_url(std::string_view reason) { return loader_url() + "?error=" + percent_encode(reason); }

std::optional<std::string> handle_load_failure(const AppHandle& handle, const platform::LoadFailure& failure) {
  std::string shown = failure.url.substr(0, kShownUrlChars);
  if (shown.size() < failure.url.size()) shown += "…";
  if (failure.kind == platform::LoadFailure::Kind::RefusedRedirect)
    return error_view_url("The app host sent the window to an address it does not open: " + shown);
  auto parsed = support::Url::parse(failure.url);
  // A web page (or a file: address a server redirected to) that failed gets the error
  // view. A page of the shell itself failing would only fail again, and other kinds of
  // address (an unknown scheme a page tried) leave the app's page as it is.
  if (!parsed || !(one_of(kWebSchemes, parsed->scheme()) || parsed->scheme() == "file")) return std::nullopt;
  // An outside page the top document was on its way to (its answer never came) is
  // still the user's browser's to show; the app stays.
  if (decide_navigation(handle.config().hosts(), *parsed) == NavigationDecision::HandOut) {
    (void)allow_navigation(handle, parsed->href());
    return std::nullopt;
  }
  std::string reason = failure.reason.empty() ? std::string("The page could not be loaded.") : failure.reason;
  return error_view_url(reason + " (" + shown + ")");
}

}  // namespace corvella::shell
