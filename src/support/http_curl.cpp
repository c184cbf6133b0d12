// The HTTPS client over libcurl (Linux).
#include <curl/curl.h>

#include <array>
#include <climits>
#include <exception>
#include <mutex>

#include "support/http.hpp"
#include "support/http_detail.hpp"

namespace corvella::support::http {
namespace {

using detail::lower_scheme;
using detail::trim_ows;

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

}  // namespace

std::span<const std::string_view> proxy_schemes() noexcept {
  // Anything else would silently fall back to HTTP.
  static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  return kSchemes;
}

namespace detail {
void backend_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace detail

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
