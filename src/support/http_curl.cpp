// The HTTPS client over libcurl (Linux).
#include <curl/curl.h>
#include <dlfcn.h>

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

// NOTE: libcurl and what it pulls in (OpenSSL, SSH, LDAP, Kerberos, HTTP/2...) are a
// dozen shared libraries that only the updater uses. Loaded at its first request, on
// the runtime's thread, they stay off the start-up path of every launch.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why libcurl could not be loaded; empty when it was
};

const CurlApi& curl() {
  static const CurlApi api = [] {
    CurlApi a;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      a.error = std::string("libcurl could not be loaded: ") + (why ? why : "unknown error");
      return a;
    }
    // Kept loaded for the life of the process.
    const auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (!fn && a.error.empty()) a.error = std::string("libcurl lacks ") + name;
    };
    load(a.global_init, "curl_global_init");
    load(a.easy_init, "curl_easy_init");
    load(a.easy_setopt, "curl_easy_setopt");
    load(a.easy_perform, "curl_easy_perform");
    load(a.easy_cleanup, "curl_easy_cleanup");
    load(a.easy_strerror, "curl_easy_strerror");
    load(a.easy_getinfo, "curl_easy_getinfo");
    load(a.slist_append, "curl_slist_append");
    load(a.slist_free_all, "curl_slist_free_all");
    if (a.error.empty()) a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl().easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl().slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// NOTE: given both the system's CA bundle and its CA folder (libcurl's defaults here),
// OpenSSL parses the whole bundle, some 150 certificates, before the first handshake:
// about 17 ms of CPU and a heap full of roots, at every launch. The folder alone is
// looked up by subject hash and reads only the roots a chain names. So where libcurl's
// default folder holds hashed roots, the bundle is left out; anywhere else the defaults stay.
bool roots_by_folder(CURL* h) {
  static const bool by_folder = [h] {
    char* dir = nullptr;
    if (curl().easy_getinfo(h, CURLINFO_CAPATH, &dir) != CURLE_OK || !dir || !*dir) return false;
    return detail::has_hashed_roots(dir);
  }();
  return by_folder;
}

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
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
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
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  return kSchemes;
}

namespace detail {
// libcurl is set up when it is loaded, at the first request (see curl()).
void backend_init() {}
}  // namespace detail

Result<void> Client::get(const Request& request, ResponseSink& sink) const {
  const CurlApi& api = curl();
  if (!api.error.empty()) return fail("error sending request for url (" + request.url + "): " + api.error);
  EasyHandle easy(api.easy_init());
  if (!easy) return fail("error sending request for url (" + request.url + "): out of memory");
  CURL* h = easy.get();

  HeaderList list;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = api.slist_append(list.get(), line.c_str());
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

  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  api.easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not drop an HTTPS request to plain HTTP.
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings_.accept_invalid_certs ? 0L : 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings_.accept_invalid_hostnames ? 0L : 2L);
  if (roots_by_folder(h)) api.easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  api.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  api.easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  api.easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = api.easy_perform(h);
  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (t.skipped) return {};
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    return fail("error sending request for url (" + request.url + "): " + detail);
  }
  if (!t.head_delivered) {
    t.deliver_head();
    if (t.failure) return std::unexpected(std::move(*t.failure));
  }
  return {};
}

}  // namespace corvella::support::http
