// Windows: the HTTPS client over WinHTTP, in synchronous mode. Redirects are followed
// here rather than by WinHTTP, so the hop limit, the HTTPS-to-HTTP refusal and the
// per-host proxy choice are the same as with libcurl.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http.hpp"
#include "support/http_detail.hpp"
#include "support/url.hpp"
#include "support/win32_text.hpp"

namespace corvella::support::http {
namespace {

using detail::iequals;
using detail::trim_ows;
using Clock = std::chrono::steady_clock;

// Client::get builds one Transfer per request, and its run works hop by hop: open chooses the
// proxy, connects and sends, then read_head collects the status and headers. A redirect starts the
// next hop with new handles; only the final head reaches the sink, followed by the body through
// deliver. One deadline, fixed when the Transfer is built, covers the hops and body reads
// together, and bound turns what is left of it into handle time-outs. Ordinary failures travel as
// Result values, while exceptions are turned into errors in deliver or Client::get.
constexpr int kMaxRedirects = 10;
// Size of the read buffer, so also the largest chunk a sink gets at once: 262144 bytes. A read may
// return less.
constexpr DWORD kChunkSize = 256 * 1024;

struct InternetDeleter {
  void operator()(HINTERNET h) const noexcept { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// NOTE: Wine's winhttp.dll carries no message table, so the usual failures have their
// own texts; anything else goes to FormatMessage.
constexpr std::pair<DWORD, std::string_view> kErrorTexts[] = {
    {ERROR_WINHTTP_TIMEOUT, "operation timed out"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "could not resolve host name"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "could not connect to server"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "connection reset by peer"},
    {ERROR_WINHTTP_SECURE_FAILURE, "TLS handshake failed: the server certificate was not accepted"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "TLS handshake failed: unknown certificate authority"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "TLS handshake failed: certificate does not match the host name"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "TLS handshake failed: certificate expired or not yet valid"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "invalid server response"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "unsupported URL scheme"},
    {ERROR_WINHTTP_INVALID_URL, "invalid URL"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "operation cancelled"},
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
};

// The table is searched first. GetModuleHandleW takes no reference on the DLL, so there is nothing
// to release afterwards.
std::string system_text(DWORD code) {
  for (const auto& [c, text] : kErrorTexts) {
    if (c == code) return std::string(text);
  }
  return system_message(code, GetModuleHandleW(L"winhttp.dll"));
}

// One proxy a request goes through: "host:port" for WinHTTP, and optional credentials.
struct Proxy {
  std::wstring server;
  // Stored already percent-decoded, apart from the server, because WinHTTP takes them as request
  // options. An empty user means no credentials are set, even if there is a password.
  std::wstring user;
  std::wstring password;
};

// Works in a single pass and never fails: a "%" without two hex digits after it is copied as it
// is. "a%40b%zz" gives "a@b%zz", and "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // The size test keeps both digit reads inside the text. For "%2F" the byte is 2 * 16 + 15 =
    // 47, a slash; the extra step of 2 plus the loop's own then passes all three characters.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A proxy URL as the environment or the settings give it; a bare "host:port" is HTTP.
Result<Proxy> parse_proxy(std::string_view text) {
  // Without the added scheme, the parser could take the host in "proxy:8080" for a scheme.
  const std::string with_scheme =
      text.find("://") == std::string_view::npos ? "http://" + std::string(text) : std::string(text);
  const auto url = Url::parse(with_scheme);
  const auto schemes = proxy_schemes();
  if (!url || url->hostname().empty() || std::ranges::find(schemes, url->scheme()) == schemes.end())
    return fail(detail::unsupported_proxy(text));
  Proxy p;
  p.server = widen(url->hostname() + ":" + std::to_string(url->port_number().value_or(80)));
  p.user = widen(percent_decode(url->username()));
  p.password = widen(percent_decode(url->password()));
  return p;
}

// NO_PROXY as curl reads it: comma- or space-separated host names, each matching
// itself and its subdomains (a leading dot is the same), "*" matching every host.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  // Entries are compared with the bare address, so "[::1]" becomes "::1" first.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::size_t pos = 0;
  while (pos < no_proxy.size()) {
    // For the last entry the search returns npos, which min cuts to the end of the list. A
    // separator pair such as ", " yields an empty entry, skipped below.
    const std::size_t end = std::min(no_proxy.find_first_of(", ", pos), no_proxy.size());
    std::string_view entry = no_proxy.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (iequals(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        iequals(host.substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// One request/response exchange; the handles stay open while the body is read.
struct Exchange {
  // Destruction runs from the last member up: request, connection, session.
  Internet session;
  Internet connection;
  Internet request;
};

// Serves one request and keeps only references to the settings, request and sink, so all three
// must outlive it. Time counts from construction, not from run.
class Transfer {
 public:
  Transfer(const ClientSettings& settings, const Request& request, ResponseSink& sink)
      : settings_(settings), request_(request), sink_(sink) {
    // A zero or negative time-out becomes 1 ms, so it expires almost at once instead of meaning
    // "no limit". An unset one leaves the deadline empty.
    if (settings_.timeout) deadline_ = Clock::now() + std::max(*settings_.timeout, std::chrono::milliseconds(1));
  }

  Result<void> run() {
    auto url = Url::parse(request_.url);
    if (!url) return error("invalid URL");
    if (!is_web_scheme(url->scheme())) return error("unsupported URL scheme");
    // Checked before any connection is opened, because open joins the pairs into CRLF-separated
    // lines, where a line break inside a value would start another header.
    for (const auto& [name, value] : request_.headers) {
      if (!is_valid_header_name(name) || !is_valid_header_value(value)) return error("invalid request header");
    }
    // Taken from the first URL and kept for all hops: a request that began with https stays on
    // https to the end.
    const bool from_https = url->scheme() == "https";
    Exchange ex;
    ResponseHead head;
    for (int hop = 0;; ++hop) {
      auto opened = open(*url);
      if (!opened) return std::unexpected(std::move(opened.error()));
      ex = std::move(*opened);
      auto read = read_head(ex.request.get());
      if (!read) return std::unexpected(std::move(read.error()));
      head = std::move(*read);
      const auto location = find_header(head.headers, "Location");
      const bool redirect =
          head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 || head.status == 308;
      // A redirect status without a Location header is handed to the sink like any other response.
      if (!redirect || !location) break;
      // Hop 0 is the original request, so ten redirects are followed, and an eleventh one, seen at
      // hop 10, is the error.
      if (hop == kMaxRedirects) return error("too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
      // A relative Location is resolved against the URL of the current hop, not the first one.
      auto next = Url::parse(*location, &*url);
      if (!next) return error("invalid redirect location `" + std::string(*location) + "`");
      if (!is_web_scheme(next->scheme()) || (from_https && next->scheme() != "https"))
        return error("redirect to `" + next->href() + "` refused: protocol not allowed");
      url = std::move(next);
    }
    if (!framing_ok(head)) return error("invalid Content-Length value");
    return deliver(ex.request.get(), head);
  }

 private:
  // Names the URL the caller asked for, even when a later hop failed.
  Result<void> error(const std::string& detail) const {
    return fail("error sending request for url (" + request_.url + "): " + detail);
  }
  Result<void> error(DWORD code) const {
    // Once the deadline has passed, whatever code WinHTTP gave is reported as a time-out, since a
    // cut-off step may fail with another code.
    if (code == ERROR_WINHTTP_TIMEOUT || expired()) return error("operation timed out");
    return error(system_text(code));
  }
  bool expired() const { return deadline_ && Clock::now() >= *deadline_; }

  // A negative or digit-less Content-Length is a framing error (RFC 9112, 6.3): the
  // response is dropped, as libcurl drops it, whatever WinHTTP made of it.
  static bool framing_ok(const ResponseHead& head) {
    auto length = find_header(head.headers, "Content-Length");
    if (!length) return true;
    std::string_view v = *length;
    // A leading plus is tolerated and only the next character is tested: "+5" passes, "-1" and an
    // empty value do not.
    if (v.starts_with('+')) v.remove_prefix(1);
    return !v.empty() && v.front() >= '0' && v.front() <= '9';
  }

  // Every blocking step gets the time left, so the steps together keep to the total.
  // Without a time-out nothing is bounded, as with libcurl.
  void bound(HINTERNET h) const {
    int ms = 0;
    if (deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      // Never 0, because WinHttpSetTimeouts reads 0 as "no limit"; a deadline already passed gives
      // 1 ms. The upper bound keeps the value within an int.
      ms = int(std::clamp<long long>(left, 1, 0x7fffffff));
    }
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    // NOTE: waiting for the response head has a time-out of its own, which
    // WinHttpSetTimeouts leaves alone (and Wine's default never ends).
    if (deadline_) {
      DWORD wait = DWORD(ms);
      WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    }
  }

  // An empty result means a direct connection only while `problem` is empty; otherwise the proxy
  // text was unusable and the caller must stop. The no_proxy setting wins over an explicit proxy,
  // which wins over the environment.
  std::optional<Proxy> choose_proxy(const Url& url, std::string& problem) const {
    std::optional<std::string> text;
    if (settings_.no_proxy) return std::nullopt;
    if (settings_.proxy) {
      text = settings_.proxy;
    } else {
      // Looked up again at each hop, as a redirect can change both scheme and host. NO_PROXY
      // applies only to a proxy from the environment, not to one from the settings.
      const auto env = proxy_from_environment(url.scheme());
      if (env.proxy && !(env.no_proxy && bypasses_proxy(*env.no_proxy, url.hostname()))) text = env.proxy;
    }
    if (!text) return std::nullopt;
    auto proxy = parse_proxy(*text);
    if (!proxy) {
      problem = proxy.error().message;
      return std::nullopt;
    }
    return std::move(*proxy);
  }

  Result<Exchange> open(const Url& url) const {
    std::string problem;
    const auto proxy = choose_proxy(url, problem);
    if (!problem.empty()) return std::unexpected(error(problem).error());
    const auto fails = [&](DWORD code) -> Result<Exchange> { return std::unexpected(error(code).error()); };

    Exchange ex;
    const std::wstring agent = widen(settings_.user_agent);
    // Without a proxy the access type is explicitly "no proxy", so WinHTTP does not fall back on a
    // system-wide proxy setting.
    ex.session.reset(WinHttpOpen(agent.c_str(), proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 proxy ? proxy->server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!ex.session) return fails(GetLastError());
    bound(ex.session.get());

    std::string host = url.hostname();
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    const bool secure = url.scheme() == "https";
    const INTERNET_PORT port = url.port_number().value_or(secure ? 443 : 80);
    ex.connection.reset(WinHttpConnect(ex.session.get(), widen(host).c_str(), port, 0));
    if (!ex.connection) return fails(GetLastError());

    // The fragment is left out, as it is never sent to a server.
    const std::wstring target = widen(url.pathname() + url.search());
    ex.request.reset(WinHttpOpenRequest(ex.connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!ex.request) return fails(GetLastError());
    HINTERNET r = ex.request.get();

    // Redirects must stay off here, or WinHTTP would follow them itself and run would never see
    // the 3xx response to apply its own rules.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD security = 0;
    // The two switches are independent: accepting invalid certificates still leaves the host name
    // check on, and the reverse.
    if (settings_.accept_invalid_certs)
      security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (settings_.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (secure && security != 0) WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
    if (proxy && !proxy->user.empty()) {
      WinHttpSetOption(r, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(proxy->user.c_str()),
                       DWORD(proxy->user.size()));
      WinHttpSetOption(r, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(proxy->password.c_str()),
                       DWORD(proxy->password.size()));
    }

    std::wstring headers;
    for (const auto& [name, value] : request_.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(r, headers.c_str(), DWORD(headers.size()), WINHTTP_ADDREQ_FLAG_ADD))
      return fails(GetLastError());

    bound(r);
    if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return fails(GetLastError());
    // Sending has used up some of the time, so the limits are set again before waiting for the
    // response.
    bound(r);
    if (!WinHttpReceiveResponse(r, nullptr)) return fails(GetLastError());
    // Each time-out set by bound covers one phase. With 1000 ms left, 600 ms to resolve and 600 ms
    // to connect both pass, yet the total is exceeded; this check catches that.
    if (expired()) return fails(ERROR_WINHTTP_TIMEOUT);
    return ex;
  }

  Result<ResponseHead> read_head(HINTERNET r) const {
    ResponseHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(error(GetLastError()).error());
    head.status = long(status);

    size = 0;
    // Called without a buffer only to learn the size in bytes, so its failure is expected and
    // ignored. If the size stays 0, the head is returned with its status and no headers.
    WinHttpQueryHeaders(r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (size > 0 && WinHttpQueryHeaders(r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                        &size, WINHTTP_NO_HEADER_INDEX)) {
      // The second call has set size to the bytes written without the terminator, so this cuts off
      // the spare characters.
      raw.resize(size / sizeof(wchar_t));
      const std::string text = narrow(raw);
      // The first line is the status line.
      std::size_t pos = text.find('\n');
      // `pos` stays on the line feed before the next line. In "HTTP/1.1 200 OK\r\nA: 1\r\n" it
      // starts at 16 and the next one is at 22, giving 22 - 16 - 1 = 5 characters, "A: 1\r", whose
      // end is trimmed. Lines without a colon, such as the closing blank one, add nothing.
      while (pos != std::string::npos && pos + 1 < text.size()) {
        const std::size_t end = text.find('\n', pos + 1);
        const std::string_view line =
            std::string_view(text).substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
        if (const auto colon = line.find(':'); colon != std::string_view::npos)
          head.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                    std::string(trim_ows(line.substr(colon + 1))));
        pos = end;
      }
    }
    return head;
  }

  // Hands the head, then the body chunk by chunk, to the sink. A sink that throws ends
  // the request with the exception's text, as the libcurl backend does.
  Result<void> deliver(HINTERNET r, const ResponseHead& head) {
    try {
      auto flow = sink_.on_head(head);
      if (!flow) return std::unexpected(std::move(flow.error()));
      // Skipping counts as success; the unread body is dropped when run closes the handles.
      if (*flow == ResponseSink::Body::skip) return {};
      std::vector<std::byte> buffer(kChunkSize);
      for (;;) {
        bound(r);
        DWORD got = 0;
        if (!WinHttpReadData(r, buffer.data(), kChunkSize, &got)) return error(GetLastError());
        // A successful read of zero bytes marks the end of the body.
        if (got == 0) break;
        // The span points into a buffer that the next read overwrites, so a sink must copy what it
        // wants to keep.
        if (auto ok = sink_.on_chunk(std::span<const std::byte>(buffer.data(), got)); !ok)
          return std::unexpected(std::move(ok.error()));
        // Time spent inside the sink counts too, so a slow on_chunk can use up the deadline.
        if (expired()) return error("operation timed out");
      }
      return {};
    } catch (const std::exception& e) {
      return fail(e.what());
    } catch (...) {
      return fail("unexpected failure while reading the response");
    }
  }

  const ClientSettings& settings_;
  const Request& request_;
  ResponseSink& sink_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace

std::span<const std::string_view> proxy_schemes() noexcept {
  // NOTE: WinHTTP talks plain HTTP to a proxy only (no TLS to the proxy, no SOCKS).
  static constexpr std::array<std::string_view, 1> kSchemes = {"http"};
  // The array is static, so the returned span stays valid after the call.
  return kSchemes;
}

namespace detail {
// Nothing to prepare: open creates a session for each hop.
void backend_init() {}
}  // namespace detail

Result<void> Client::get(const Request& request, ResponseSink& sink) const {
  try {
    // The Transfer lives only for this expression, so no connection or state passes from one call
    // to the next.
    return Transfer(settings_, request, sink).run();
  } catch (const std::exception& e) {
    return fail("error sending request for url (" + request.url + "): " + e.what());
  }
}

}  // namespace corvella::support::http
