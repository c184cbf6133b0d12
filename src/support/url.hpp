#pragma once
// A URL parser and serializer that follows the WHATWG URL Standard: the same
// parse a browser does, held to the Web Platform Tests data in tests/data/url.
// Getters have the standard's URL API semantics (what `new URL(...)` shows).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::support {

class Url {
 public:
  // Parses `input` against an optional `base`. Fails with "Invalid URL: " + input
  // (the input as given, before any trimming).
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // Convenience: parse `base` first, then `input` against it.
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The serialized URL; parse(href()) gives back the same URL.
  const std::string& href() const noexcept { return href_; }
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;                         // hostname plus ":" port when a port is set
  std::string hostname() const;                     // IPv6 addresses in brackets
  std::string_view hostname_view() const noexcept;  // the same, without a copy
  std::string port() const;                         // "" for none or the scheme's default port
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query (a bare "?" gives "")
  std::string hash() const;    // "" or "#" + fragment (a bare "#" gives "")
  // The ASCII serialization of the origin: "https://example.com:8443", or "null"
  // for opaque origins. blob: URLs take the origin of their inner http(s) URL.
  std::string origin() const;

  std::string_view scheme() const noexcept;  // without the ":"
  bool is_special() const noexcept { return special_; }
  bool has_host() const noexcept { return host_end_ > host_start_ || has_empty_host_; }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  std::optional<std::uint16_t> port_number() const noexcept { return port_; }
  // Query and fragment without their "?"/"#"; nullopt when absent (not when empty).
  std::optional<std::string_view> query() const noexcept;
  std::optional<std::string_view> fragment() const noexcept;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;

  // The URL is kept serialized; components are offsets into href_.
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_start_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_start_ = 0;  // == password_end_ when empty
  std::uint32_t password_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t path_end_ = 0;
  std::optional<std::uint32_t> query_start_;     // index after '?'
  std::optional<std::uint32_t> fragment_start_;  // index after '#'
  std::optional<std::uint16_t> port_;
  bool special_ = false;
  bool opaque_path_ = false;
  bool has_empty_host_ = false;  // "file:///x" and "sc://" have an empty host
};

// Domain to ASCII (UTS #46 through the OS: ICU on Linux, IdnToAscii on Windows; CheckHyphens off, CheckBidi and
// CheckJoiners on, UseSTD3ASCIIRules off, nontransitional, VerifyDnsLength off).
// An all-ASCII domain is only lower-cased, as browsers do. `be_strict` turns on
// STD3 rules, hyphen checks and DNS length limits. Fails with
// "Invalid domain: " + domain, also when the result would be empty.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace corvella::support
