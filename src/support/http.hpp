#pragma once
// A small HTTPS client (libcurl on Linux, WinHTTP on Windows): one GET at a time, custom headers, a
// total time-out, proxy control, certificate switches, a fixed user agent and
// a body handed over in chunks as it arrives (never buffered here).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace corvella::support::http {

// Name/value pairs in the order they are sent or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, names compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// A header name must be a non-empty RFC 9110 token.
bool is_valid_header_name(std::string_view name);
// A header value may hold tab and the bytes 32 to 126 and 128 to 255.
bool is_valid_header_value(std::string_view value);

// Standard reason phrase of a status code, if it has one ("Not Found").
std::optional<std::string_view> reason_phrase(long status);

// Schemes of the proxy URLs this client can use: http, https and SOCKS with libcurl,
// plain http with WinHTTP.
std::span<const std::string_view> proxy_schemes() noexcept;

struct ClientSettings {
  std::string user_agent;
  std::optional<std::chrono::milliseconds> timeout;  // total time for one request
  std::optional<std::string> proxy;                  // every request goes through it
  bool no_proxy = false;                             // no proxy at all, not even from the environment
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

// The proxy the environment asks for, for a request with this URL scheme:
// the scheme's own variable (lower case first), else ALL_PROXY; NO_PROXY
// lists the hosts that bypass it. `getenv` is injectable for tests.
struct EnvProxy {
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
  friend bool operator==(const EnvProxy&, const EnvProxy&) = default;
};
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvProxy proxy_from_environment(std::string_view scheme, const EnvLookup& getenv);
EnvProxy proxy_from_environment(std::string_view scheme);

struct Request {
  std::string url;
  Headers headers;
};

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final response, after redirects; values trimmed
};

// What the caller does with a response. `on_head` runs once, before the
// first chunk (or after the transfer when the body is empty); returning
// `Body::skip` ends the request without reading the body. An error from
// either callback ends the request and is returned unchanged by `get`.
class ResponseSink {
 public:
  enum class Body { read, skip };
  virtual ~ResponseSink() = default;
  virtual Result<Body> on_head(const ResponseHead& head) = 0;
  virtual Result<void> on_chunk(std::span<const std::byte> chunk) = 0;
};

class Client {
 public:
  // Fails when the settings cannot work, e.g. a proxy URL of a scheme not in proxy_schemes().
  static Result<Client> build(ClientSettings settings);

  // Transport failures come back as "error sending request for url (URL): ...".
  Result<void> get(const Request& request, ResponseSink& sink) const;

  const ClientSettings& settings() const noexcept { return settings_; }

 private:
  explicit Client(ClientSettings settings);
  ClientSettings settings_;
};

}  // namespace corvella::support::http
