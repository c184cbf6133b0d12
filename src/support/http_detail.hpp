#pragma once
// Small text helpers shared by the HTTP client's backends. Internal to support/.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::support::http::detail {

char ascii_lower(char c);
// Equal without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);
// Without the optional white space (and line end) around a header field value.
std::string_view trim_ows(std::string_view s);
// The URL's scheme in lower case ("" when it has none).
std::string lower_scheme(std::string_view url);

// "unsupported proxy URL `<url>`", naming the proxy schemes this backend can use.
std::string unsupported_proxy(std::string_view url);

// Whether `dir` holds certificates by subject hash ("1a2b3c4d.0"), as c_rehash and
// update-ca-certificates leave them: a folder OpenSSL can look roots up in.
bool has_hashed_roots(const std::filesystem::path& dir);

// Once per process, before the first client is built (per backend).
void backend_init();

}  // namespace corvella::support::http::detail
