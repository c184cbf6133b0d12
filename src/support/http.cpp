#include "support/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace corvella::support::http {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::ranges::transform(scheme, scheme.begin(), ascii_lower);
  return scheme;
}

// Proxy schemes curl can speak; anything else would silently fall back to HTTP.
constexpr std::array<std::string_view, 6> kProxySchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// State shared with the C callbacks. Nothing may throw out of them, so every
// failure is parked here and the transfer is aborted by returning 0.
struct Transfer {
  ResponseSink* sink = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool skipped = false;
  std::optional<Error> failure;

  // Returns false when the transfer must stop.
  bool deliver_head() {
    head_delivered = true;
    auto flow = sink->on_head(head);
    if (!flow) {
      failure = std::move(flow.error());
      return false;
    }
    if (*flow == ResponseSink::Body::skip) {
      skipped = true;
      return false;
    }
    return true;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new response starts (after a redirect or a 1xx): forget the old one.
      t->head.headers.clear();
      t->head.status = 0;
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        long code = 0;
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
        t->head.status = code;
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      t->head.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    }
  } catch (const std::exception& e) {
    t->failure = Error(e.what());
    return 0;
  } catch (...) {
    t->failure = Error("unexpected failure while reading the response head");
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->head_delivered && !t->deliver_head()) return 0;
    if (n == 0) return 0;
    auto r = t->sink->on_chunk(std::as_bytes(std::span<const char>(data, n)));
    if (!r) {
      t->failure = std::move(r.error());
      return 0;
    }
  } catch (const std::exception& e) {
    t->failure = Error(e.what());
    return 0;
  } catch (...) {
    t->failure = Error("unexpected failure while reading the response body");
    return 0;
  }
  return n;
}

std::optional<std::string> first_set(const EnvLookup& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = getenv(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

}  // namespace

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
    out.proxy = getenv("REQUEST_METHOD") ? first_set(getenv, {"http_proxy"}) : first_set(getenv, {"http_proxy", "HTTP_PROXY"});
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
  if (settings.proxy && !settings.no_proxy) {
    const std::string& p = *settings.proxy;
    const auto sep = p.find("://");
    const std::string scheme = sep == std::string::npos ? std::string() : lower_scheme(p);
    if (std::ranges::find(kProxySchemes, scheme) == kProxySchemes.end() || sep + 3 >= p.size()) {
      return fail("builder error: unsupported proxy URL `" + p + "`");
    }
  }
  global_init();
  return Client(std::move(settings));
}

Result<void> Client::get(const Request& request, ResponseSink& sink) const {
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("error sending request for url (" + request.url + "): out of memory");
  CURL* h = easy.get();

  HeaderList list;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return fail("error sending request for url (" + request.url + "): out of memory");
    (void)list.release();
    list.reset(grown);
  }

  Transfer t;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};

  const std::string scheme = lower_scheme(request.url);
  std::string proxy;
  std::string no_proxy;
  if (settings_.no_proxy) {
    proxy.clear();  // "" switches proxies off, the environment's included
  } else if (settings_.proxy) {
    proxy = *settings_.proxy;
  } else {
    const auto env = proxy_from_environment(scheme);
    proxy = env.proxy.value_or("");
    no_proxy = env.no_proxy.value_or("");
  }

  // Time-out 0 means "none" to curl; here it means "no time at all".
  long timeout_ms = 0;
  if (settings_.timeout) {
    const auto ms = settings_.timeout->count();
    timeout_ms = ms <= 0 ? 1 : (ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms));
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not drop an HTTPS request to plain HTTP.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings_.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings_.accept_invalid_hostnames ? 0L : 2L);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (t.skipped) return {};
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return fail("error sending request for url (" + request.url + "): " + detail);
  }
  if (!t.head_delivered) {
    t.deliver_head();
    if (t.failure) return std::unexpected(std::move(*t.failure));
  }
  return {};
}

}  // namespace corvella::support::http
