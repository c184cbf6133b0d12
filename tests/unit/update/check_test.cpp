/*
 * Checks how the updater turns its settings into requests and a server's answer into a pending
 * update, with a scripted function in place of the network. The first tests take the steps alone:
 * filling in the endpoint address, comparing versions and choosing a package from the manifest.
 * The later ones run the whole check, where endpoints are tried in order until one gives a final
 * answer, the package is selected and only then is the version compared. A check has three
 * outcomes, an error, no update or a pending update, so its result is an optional inside a Result.
 */
#include "update/check.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace corvella::update {
namespace {
using support::Version;

// Gives a complete configuration that tests then alter. System and architecture are not set here,
// so expectations such as "windows-x86_64" rest on the defaults of UpdateChecker. An endpoint that
// does not parse makes value() throw, which fails the test at once.
UpdateChecker checker(std::vector<std::string> endpoints = {"https://u.example/latest.json"}) {
  UpdateChecker c;
  for (const auto& e : endpoints) c.endpoints.push_back(support::Url::parse(e).value());
  c.pubkey = "PUB";
  c.app_name = "Corvella";
  c.current_version = Version::parse("1.2.0").value();
  c.bundle_type = BundleType::nsis;
  c.current_args = {"corvella.exe"};
  c.extract_path = "/opt/corvella";
  return c;
}

TEST(RequestUrl, PlaceholdersEncodedAndPlain) {
  auto c = checker();
  // The plus sign is the point of this version: it must come out as %2B in the path and in the
  // query, while dots and hyphens stay as they are.
  c.current_version = Version::parse("1.2.0-beta.1+build.7").value();
  struct Case {
    std::string endpoint;
    std::optional<std::string> target;
    BundleType bundle;
    std::string expected;
  };
  // Without a configured target, {{target}} becomes the system name, here "windows". A configured
  // one replaces it at each place it occurs, so "beta" gives beta-beta.json. An address without
  // placeholders passes through unchanged.
  const std::vector<Case> cases = {
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", std::nullopt, BundleType::nsis,
       "https://u.example/windows/x86_64/1.2.0-beta.1%2Bbuild.7?b=nsis"},
      {"https://u.example/{{target}}-{{target}}.json", "beta", BundleType::msi, "https://u.example/beta-beta.json"},
      {"https://u.example/x?v={{current_version}}&t={{bundle_type}}", std::nullopt, BundleType::unknown,
       "https://u.example/x?v=1.2.0-beta.1%2Bbuild.7&t=unknown"},
      {"https://u.example/plain.json", std::nullopt, BundleType::nsis, "https://u.example/plain.json"},
  };
  for (const auto& tc : cases) {
    // The checker is shared by all rows, so both fields are set each time; otherwise the "beta"
    // target of the second row would carry over to the third.
    c.target = tc.target;
    c.bundle_type = tc.bundle;
    auto url = build_request_url(support::Url::parse(tc.endpoint).value(), c);
    ASSERT_TRUE(url.has_value()) << tc.endpoint;
    EXPECT_EQ(url->href(), tc.expected) << tc.endpoint;
  }
  // A substitution that breaks the URL fails with the parser's message.
  c.target = "a b:\\";
  c.bundle_type = BundleType::nsis;
  // The template itself has to parse as a URL, since value() would throw otherwise. The failure
  // expected here comes only after the target has been put into the host name.
  auto bad = build_request_url(support::Url::parse("https://{{target}}.example/").value(), c);
  EXPECT_FALSE(bad.has_value());
}

TEST(VersionRules, DefaultIsStrictlyNewer) {
  ReleaseManifest m;
  // Prereleases order as in semantic versioning: numeric parts compare as numbers, so beta.11 is
  // above beta.2, and a numeric part ranks below a word, so 1.3.0-1 is not newer than 1.3.0-alpha.
  // Build metadata, which that standard ignores for precedence, does count here: +2 is newer than
  // +1, and +0 is newer than none.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"1.2.0", "1.3.0", true},
      {"1.2.0", "1.2.0", false},
      {"1.2.0", "1.1.9", false},
      {"1.2.0+1", "1.2.0+2", true},
      {"1.3.0", "1.3.0-beta.1", false},
      {"1.3.0-beta.1", "1.3.0", true},
      {"1.3.0-beta.2", "1.3.0-beta.11", true},
      {"1.3.0-alpha", "1.3.0-1", false},
      {"1.2.0", "1.2.0+0", true},
  };
  for (const auto& [current, offered, newer] : cases) {
    m.version = Version::parse(offered).value();
    EXPECT_EQ(is_newer(Version::parse(current).value(), m), newer) << current << " -> " << offered;
  }
}

ReleaseManifest manifest_with(std::vector<std::string> keys) {
  ReleaseManifest m;
  m.version = Version::parse("1.3.0").value();
  m.platforms.emplace();
  for (const auto& k : keys) m.platforms->emplace(k, PlatformEntry{"https://r.example/" + k, "sig-" + k});
  return m;
}

TEST(PackageSelection, CandidatesAndMessages) {
  auto c = checker();
  // Both keys fit this nsis build, and the one that names the bundle is tried first.
  auto pick = select_package(manifest_with({"windows-x86_64", "windows-x86_64-nsis"}), c);
  EXPECT_EQ(pick->target, "windows-x86_64-nsis");
  // The msi entry is never a candidate for an nsis build, so the choice falls back to the key
  // without a bundle.
  pick = select_package(manifest_with({"windows-x86_64", "windows-x86_64-msi"}), c);
  EXPECT_EQ(pick->target, "windows-x86_64");
  EXPECT_EQ(pick->signature, "sig-windows-x86_64");
  EXPECT_EQ(
      select_package(manifest_with({"linux-x86_64"}), c).error().message,
      R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)");
  // An unknown bundle type has no key of its own, which leaves the general key as the only
  // candidate.
  c.bundle_type = BundleType::unknown;
  EXPECT_EQ(target_candidates(c), std::vector<std::string>{"windows-x86_64"});
  // A configured target replaces the fallback list. The manifest below does have windows-x86_64,
  // yet the selection fails, with a message that names only the one key.
  c.target = "beta";
  EXPECT_EQ(select_package(manifest_with({"windows-x86_64"}), c).error().message,
            "the platform `beta` was not found in the response `platforms` object");
  EXPECT_EQ(select_package(manifest_with({"beta"}), c)->url, "https://r.example/beta");

  // The dynamic form matches the first key tried.
  ReleaseManifest dynamic;
  dynamic.url = "https://r.example/d.exe";
  dynamic.signature = "dsig";
  // The checker is rebuilt to drop the "beta" target and the unknown bundle. The manifest has no
  // platforms, so its single package is taken and reported under the first candidate key.
  c = checker();
  pick = select_package(dynamic, c);
  EXPECT_EQ(pick->target, "windows-x86_64-nsis");
  EXPECT_EQ(pick->url, "https://r.example/d.exe");
}

// A scripted endpoint: each request takes the next reply.
struct Script {
  // The script must hold at least as many replies as there will be requests, because front() on an
  // empty deque is undefined. A surplus is fine and is used to show that the loop stopped early.
  std::deque<Result<EndpointReply>> replies;
  std::vector<support::http::Request> requests;
  // The returned function points back to this object, so the Script has to outlive it and must not
  // be moved while it is in use.
  EndpointFetcher fetcher() {
    return [this](const support::http::Client&, const support::http::Request& r) -> Result<EndpointReply> {
      requests.push_back(r);
      // The reply is moved out before pop_front(), which destroys the element.
      auto next = std::move(replies.front());
      replies.pop_front();
      return next;
    };
  }
};

Result<EndpointReply> reply(long status, std::string body = "") { return EndpointReply{status, std::move(body)}; }
// Stands for a request that got no HTTP answer at all, unlike reply(500), where a server did
// respond.
Result<EndpointReply> transport(const char* message) { return fail(message); }

const std::string kDynamic = R"({"version":"1.3.0","url":"https://r.example/p.exe","signature":"SIG","notes":"N",
    "pub_date":"2026-01-02T03:04:05Z"})";

TEST(EndpointLoop, OutcomeTable) {
  const auto three = checker({"https://a.example/", "https://b.example/", "https://c.example/"});
  // The request count shows where the loop stopped. `pending` is read only when no error is
  // expected.
  struct Case {
    const char* what;
    std::vector<Result<EndpointReply>> replies;
    std::optional<std::string> error;  // nullopt: success
    bool pending;
    size_t requests;
  };
  // A 204, broken JSON or an unreadable body ends the loop. A transport error, another failing
  // status or an invalid manifest moves on to the next endpoint. Errors are remembered, but a bare
  // status neither sets nor clears one: 500, refused, 404 ends in "refused" after three requests,
  // and three 404 replies end in kNoValidRelease. A later valid manifest discards the remembered
  // error.
  const std::vector<Case> cases = {
      {"204 ends at once", {reply(204), reply(200, kDynamic)}, std::nullopt, false, 1},
      {"timeout then success", {transport("timed out"), reply(200, kDynamic)}, std::nullopt, true, 2},
      {"500 then refused: the connection error wins",
       {reply(500), transport("refused"), reply(404)},
       "refused",
       false,
       3},
      {"404 everywhere", {reply(404), reply(404), reply(404)}, std::string(kNoValidRelease), false, 3},
      {"error then 404 keeps the error", {transport("refused"), reply(404), reply(503)}, "refused", false, 3},
      {"bad JSON ends at once",
       {reply(200, "{"), reply(200, kDynamic)},
       support::json::parse("{").error().message,
       false,
       1},
      {"unreadable body ends at once",
       {EndpointReply{200, std::unexpected(Error("reset"))}, reply(200, kDynamic)},
       "reset",
       false,
       1},
      {"invalid manifest then valid",
       {reply(200, R"({"version":"1.3.0"})"), reply(200, kDynamic)},
       std::nullopt,
       true,
       2},
      {"invalid manifest last", {reply(404), reply(200, "{}"), reply(404)}, "missing field `version`", false, 3},
      {"transport error cleared by a manifest", {transport("x"), reply(200, kDynamic)}, std::nullopt, true, 2},
      {"203 is a success", {reply(203, kDynamic)}, std::nullopt, true, 1},
  };
  for (const auto& tc : cases) {
    Script s;
    // The table is const, so the replies are copied into a new Script, and each row starts with an
    // empty request list.
    for (const auto& r : tc.replies) s.replies.push_back(r);
    auto result = check_for_update(three, s.fetcher());
    EXPECT_EQ(s.requests.size(), tc.requests) << tc.what;
    if (tc.error) {
      ASSERT_FALSE(result.has_value()) << tc.what;
      EXPECT_EQ(result.error().message, *tc.error) << tc.what;
    } else {
      ASSERT_TRUE(result.has_value()) << tc.what << ": " << result.error().message;
      // The outer Result says whether the check worked, the inner optional whether there is
      // something to install. A 204 gives success with an empty optional.
      EXPECT_EQ(result->has_value(), tc.pending) << tc.what;
    }
  }
}

TEST(EndpointLoop, RequestsCarryTheAcceptRuleAndHeaders) {
  auto c = checker({"https://a.example/{{current_version}}"});
  c.transport.headers = {{"X-Test", "1"}};
  Script s;
  s.replies.push_back(reply(204));
  ASSERT_TRUE(check_for_update(c, s.fetcher()).has_value());
  EXPECT_EQ(s.requests[0].url, "https://a.example/1.2.0");
  // The caller's headers come first and the default Accept is appended, so this comparison also
  // fixes the order.
  EXPECT_EQ(s.requests[0].headers, (support::http::Headers{{"X-Test", "1"}, {"Accept", "application/json"}}));

  // A lower-case name is enough to count as the caller's own Accept header; the default is then
  // not added as a second one.
  c.transport.headers = {{"accept", "text/plain"}};
  s.replies.push_back(reply(204));
  ASSERT_TRUE(check_for_update(c, s.fetcher()).has_value());
  EXPECT_EQ(s.requests[1].headers, (support::http::Headers{{"accept", "text/plain"}}));
}

TEST(EndpointLoop, UnusableProxyOrUrlFailsAtOnce) {
  auto c = checker({"https://a.example/", "https://b.example/"});
  c.transport.proxy = "gopher://p";
  // The script is left empty because the proxy has to be refused before the first endpoint is
  // tried.
  Script s;
  EXPECT_FALSE(check_for_update(c, s.fetcher()).has_value());
  EXPECT_TRUE(s.requests.empty());
}

TEST(ClientSettings, EveryTransportOptionReachesTheClient) {
  const TransportOptions t{
      .headers = {{"X", "1"}},
      .timeout = std::chrono::milliseconds(7),
      .proxy = "http://p.example:1/",
      .no_proxy = true,
      .dangerous_accept_invalid_certs = true,
      .dangerous_accept_invalid_hostnames = true,
  };
  const support::http::ClientSettings s = client_settings(t);
  EXPECT_EQ(s.user_agent, updater_user_agent());
  EXPECT_EQ(s.timeout, t.timeout);
  EXPECT_EQ(s.proxy, t.proxy);
  EXPECT_TRUE(s.no_proxy && s.accept_invalid_certs && s.accept_invalid_hostnames);
  // The defaults are checked too, since a mapping that switched these options on regardless would
  // pass the checks above.
  EXPECT_FALSE(client_settings({}).no_proxy || client_settings({}).accept_invalid_certs ||
               client_settings({}).accept_invalid_hostnames);
}

TEST(CheckResult, PendingUpdateFields) {
  auto c = checker();
  c.transport.headers = {{"Authorization", "t"}};
  c.transport.timeout = std::chrono::milliseconds(10);
  c.transport.proxy = "http://p.example:1/";
  c.transport.dangerous_accept_invalid_hostnames = true;
  c.windows = WindowsInstallSettings{{"/a"}, InstallMode::quiet};
  c.installer_args = {"/a"};
  Script s;
  s.replies.push_back(reply(200, kDynamic));
  auto r = check_for_update(c, s.fetcher());
  // Both layers are checked before the double dereference below. `u` refers into `r`, which has to
  // stay alive for the rest of the test.
  ASSERT_TRUE(r.has_value() && r->has_value());
  const PendingUpdate& u = **r;
  EXPECT_EQ(u.current_version, "1.2.0");
  EXPECT_EQ(u.version, "1.3.0");
  ASSERT_TRUE(u.date);
  EXPECT_EQ(u.date->year, 2026);
  EXPECT_EQ(u.body, "N");
  EXPECT_EQ(u.raw_json["signature"], "SIG");
  EXPECT_EQ(u.target, "windows-x86_64-nsis");
  EXPECT_EQ(u.download_url, "https://r.example/p.exe");
  EXPECT_EQ(u.signature, "SIG");
  EXPECT_EQ(u.transport.headers, c.transport.headers);  // without the Accept header of the check
  // The 10 ms limit belongs to the check alone and is not handed on to the download. Headers,
  // proxy and certificate options are.
  EXPECT_FALSE(u.transport.timeout.has_value());
  EXPECT_EQ(u.transport.proxy, c.transport.proxy);
  EXPECT_TRUE(u.transport.dangerous_accept_invalid_hostnames);
  EXPECT_EQ(u.pubkey, "PUB");
  EXPECT_EQ(u.windows->install_mode, InstallMode::quiet);
  EXPECT_EQ(u.app_name, "Corvella");
  EXPECT_EQ(u.installer_args, std::vector<std::string>{"/a"});
  EXPECT_EQ(u.extract_path, "/opt/corvella");
}

TEST(CheckResult, VersionRuleAndSelectionOrder) {
  const std::string same_static =
      R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://r.example/x","signature":"s"}}})";
  // The manifest offers the running version, but only for linux. If versions were compared first,
  // the result would be "no update"; the selection error shows that the package is looked up
  // before that.
  Script s;
  s.replies.push_back(reply(200, same_static));
  // Selection runs even when the version is not newer.
  EXPECT_TRUE(check_for_update(checker(), s.fetcher()).error().message.starts_with("None of the fallback platforms"));

  const std::string older = R"({"version":"1.1.0","url":"https://r.example/x","signature":"s"})";
  s.replies.push_back(reply(200, older));
  auto none = check_for_update(checker(), s.fetcher());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto c = checker();
  // The comparator replaces the strictly-newer rule. The same 1.1.0 reply that gave no update
  // above now counts, because it differs from 1.2.0.
  c.version_comparator = versions_differ;
  s.replies.push_back(reply(200, older));
  auto down = check_for_update(c, s.fetcher());
  ASSERT_TRUE(down.has_value() && down->has_value());
  EXPECT_EQ((*down)->version, "1.1.0");
}

TEST(CheckResult, UserAgentNamesTheUpdater) { EXPECT_TRUE(updater_user_agent().starts_with("corvella-updater/")); }

}  // namespace
}  // namespace corvella::update
