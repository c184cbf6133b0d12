/*
 * Covers the parts of the HTTP support code that can be checked without a network. Proxy choice is
 * tested with a map in place of the process environment, header checks with plain strings, and
 * client building with proxy URLs that are accepted or refused before a request is made. The root
 * certificate test works on a real temporary folder, which it rebuilds for each case. What counts
 * as a usable proxy depends on the backend, so those expectations are taken from proxy_schemes().
 */
#include "support/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "support/http_detail.hpp"

namespace corvella::support::http {
namespace {

TEST(HttpEnvProxy, PicksTheSchemeVariableThenAllProxyAndPassesNoProxy) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme;
    // Holds the proxy first and the no-proxy list second; `{}` means that neither was found.
    EnvProxy expected;
  };
  // Lower-case names win over upper-case ones, and the scheme's own variable wins over the
  // all-proxy one. An empty value counts as unset, so an empty HTTPS_PROXY falls through to
  // ALL_PROXY. With REQUEST_METHOD set, upper-case HTTP_PROXY is ignored, because a CGI server
  // fills that variable from a request's `Proxy` header; lower-case http_proxy still counts.
  const std::vector<Case> cases = {
      {{}, "https", {}},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https", {"http://up:1", std::nullopt}},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https", {"http://low:1", std::nullopt}},
      {{{"ALL_PROXY", "socks5://all:1"}}, "https", {"socks5://all:1", std::nullopt}},
      {{{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://s:1"}}, "https", {"http://s:1", std::nullopt}},
      // HTTP_PROXY is for plain-HTTP URLs only.
      {{{"HTTP_PROXY", "http://h:1"}}, "https", {}},
      {{{"HTTP_PROXY", "http://h:1"}}, "http", {"http://h:1", std::nullopt}},
      {{{"HTTP_PROXY", "http://h:1"}, {"REQUEST_METHOD", "GET"}}, "http", {}},
      {{{"http_proxy", "http://h:1"}, {"REQUEST_METHOD", "GET"}}, "http", {"http://h:1", std::nullopt}},
      {{{"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://a:1"}}, "https", {"http://a:1", std::nullopt}},
      {{{"HTTPS_PROXY", "http://s:1"}, {"NO_PROXY", "example.org,.corp"}},
       "https",
       {"http://s:1", "example.org,.corp"}},
      {{{"no_proxy", "*"}, {"NO_PROXY", "x"}}, "https", {std::nullopt, "*"}},
  };
  for (const auto& c : cases) {
    // Returns nullopt for a missing variable but an empty string for one set to nothing, so both
    // situations reach the code under test.
    const auto got = proxy_from_environment(c.scheme, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(got, c.expected) << c.scheme << " " << c.env.size();
  }
}

TEST(HttpHeaders, NamesAreTokensAndValuesExcludeControlBytes) {
  for (const char* ok : {"Accept", "x-custom_1", "!#$%&'*+-.^_`|~"}) EXPECT_TRUE(is_valid_header_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a:b", "caf\xc3\xa9", "a\tb", "(x)"})
    EXPECT_FALSE(is_valid_header_name(bad)) << bad;
  for (std::string ok : {std::string(""), std::string("a\tb c~"), std::string("\x80\xff")}) {
    EXPECT_TRUE(is_valid_header_value(ok));
  }
  // The explicit length 3 keeps the zero byte in the last string, which would otherwise be just
  // `a`.
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("\x7f"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_header_value(bad));
  }
}

TEST(HttpHeaders, LookupIgnoresCaseAndReturnsTheFirst) {
  const Headers h = {{"content-length", "5"}, {"Content-Length", "6"}};
  EXPECT_EQ(find_header(h, "CONTENT-LENGTH"), "5");
  EXPECT_EQ(find_header(h, "Accept"), std::nullopt);
}

TEST(HttpClient, RefusesProxyUrlsTheBackendCannotUse) {
  // These fail for different reasons: a scheme that is not supported, no `://` part, and no host.
  for (const char* bad : {"ftp://proxy:21", "proxy:3128", "http://"}) {
    EXPECT_FALSE(Client::build({.proxy = bad}).has_value()) << bad;
  }
  // Plain HTTP proxies work everywhere; the others as far as the backend speaks them.
  ASSERT_NE(std::ranges::find(proxy_schemes(), "http"), proxy_schemes().end());
  const std::pair<const char*, std::string_view> kOthers[] = {
      {"http://proxy:3128", "http"}, {"HTTPS://p", "https"}, {"socks5h://p:1080", "socks5h"}};
  for (const auto& [url, scheme] : kOthers) {
    // Iterators from two separate calls are compared here, so proxy_schemes() has to refer to the
    // same storage each time.
    const bool spoken = std::ranges::find(proxy_schemes(), scheme) != proxy_schemes().end();
    EXPECT_EQ(Client::build({.proxy = url}).has_value(), spoken) << url;
  }
  // The error names the proxy and what this build can use instead.
  const auto refused = Client::build({.proxy = "ftp://proxy:21"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(
      "builder error: unsupported proxy URL `ftp://proxy:21` (usable proxy schemes: http://"))
      << refused.error().message;
  // With the no-proxy switch the proxy is never used, so it is not checked.
  EXPECT_TRUE(Client::build({.proxy = "ftp://x", .no_proxy = true}).has_value());
}

TEST(HttpRoots, AFolderCountsAsHashedOnlyWithARootNamedByItsSubjectHash) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "http-roots";
  // Each case: the one entry in the folder, and whether it makes the folder usable.
  const std::pair<const char*, bool> kCases[] = {
      {"9d04f354.0", true}, {"1A2B3C4D.12", true}, {"9d04f354.pem", false},        {"9d04f35.0", false},
      {"9d04f354.", false}, {"9d04f3g4.0", false}, {"ca-certificates.crt", false}, {"README", false}};
  // A usable name is eight hex digits in either case, a dot, and a decimal number. The file
  // content is the same in each case, so the name alone decides the result.
  for (const auto& [name, hashed] : kCases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the folder is examined.
    std::ofstream(dir / name) << "-----BEGIN CERTIFICATE-----\n";
    EXPECT_EQ(detail::has_hashed_roots(dir), hashed) << name;
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_FALSE(detail::has_hashed_roots(dir)) << "empty";
  // A folder that does not exist gives a plain false, not an exception.
  EXPECT_FALSE(detail::has_hashed_roots(dir / "missing")) << "missing";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvella::support::http
