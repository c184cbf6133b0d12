#include "support/http.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "support/http_detail.hpp"

namespace corvella::support::http {
namespace {

// A variable that is set but empty counts as unset, so the search moves on to the next name.
std::optional<std::string> first_set(const EnvLookup& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = getenv(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

// Written out instead of using std::tolower, whose result depends on the C locale; header names
// and schemes compare by ASCII rules only.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::ranges::transform(scheme, scheme.begin(), ascii_lower);
  return scheme;
}

std::string unsupported_proxy(std::string_view url) {
  std::string text = "unsupported proxy URL `" + std::string(url) + "` (usable proxy schemes:";
  for (const auto scheme : proxy_schemes()) text += " " + std::string(scheme) + "://";
  return text + ")";
}

// An unreadable or absent folder gives false: the error_code overloads end the loop instead of
// throwing.
bool has_hashed_roots(const std::filesystem::path& dir) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The size test comes first because it guards name[8] and ensures at least one digit after the
    // dot; all_of over an empty range would be true.
    if (name.size() > 9 && name[8] == '.' && std::all_of(name.begin(), name.begin() + 8, hex) &&
        std::all_of(name.begin() + 9, name.end(), digit))
      return true;
  }
  return false;
}

}  // namespace detail

using detail::iequals;

// The view points into `headers` and is valid only while that entry is neither changed nor
// destroyed.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) {
  constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           specials.find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  // The cast matters where char is signed: bytes 128 to 255 would otherwise be negative and fail
  // the test against 32. An empty value passes.
  return std::ranges::all_of(value, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c != 127);
  });
}

std::optional<std::string_view> reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return std::nullopt;
}

EnvProxy proxy_from_environment(std::string_view scheme, const EnvLookup& getenv) {
  EnvProxy out;
  if (scheme == "https") {
    out.proxy = first_set(getenv, {"https_proxy", "HTTPS_PROXY"});
  } else if (scheme == "http") {
    // NOTE: under CGI, HTTP_PROXY may come from a request's "Proxy:" header.
    out.proxy =
        getenv("REQUEST_METHOD") ? first_set(getenv, {"http_proxy"}) : first_set(getenv, {"http_proxy", "HTTP_PROXY"});
  }
  if (!out.proxy) out.proxy = first_set(getenv, {"all_proxy", "ALL_PROXY"});
  out.no_proxy = first_set(getenv, {"no_proxy", "NO_PROXY"});
  return out;
}

EnvProxy proxy_from_environment(std::string_view scheme) {
  return proxy_from_environment(scheme, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {}

Result<Client> Client::build(ClientSettings settings) {
  // no_proxy wins over proxy, as it does in the libcurl get, so an unusable proxy URL is no error
  // while proxies are off.
  if (settings.proxy && !settings.no_proxy) {
    const std::string& p = *settings.proxy;
    const auto sep = p.find("://");
    const std::string scheme = sep == std::string::npos ? std::string() : detail::lower_scheme(p);
    const auto schemes = proxy_schemes();
    if (std::ranges::find(schemes, scheme) == schemes.end() || sep + 3 >= p.size()) {
      return fail("builder error: " + detail::unsupported_proxy(p));
    }
  }
  // Reached on every successful build, so a backend's version must tolerate repeated calls.
  detail::backend_init();
  return Client(std::move(settings));
}

}  // namespace corvella::support::http
