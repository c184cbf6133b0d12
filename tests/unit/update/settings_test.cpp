/*
 * Follows updater settings from JSON to a ready update checker. parse_updater_settings validates
 * the group, register_update_settings wraps its result in an UpdateService, and
 * build_update_checker joins that service with an AppEnvironment and optional per-call
 * CheckOptions. Some faults surface only at the last stage: settings without endpoints register,
 * but no checker can be built from them. Further tests cover the version comparison, the marker
 * that tells the bundle type, and registration from the embedded application context.
 */
#include "update/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "update/manifest.hpp"

namespace corvella::update {
namespace {
using nlohmann::json;

constexpr const char* kKey = "dW50cnVzdGVkIGNvbW1lbnQ=";

// Takes text rather than an nlohmann value so that repeated keys survive up to the settings
// parser. An nlohmann object holds one value per key and could not express the duplicate-field
// cases.
Result<UpdaterSettings> parse(const std::string& text) {
  auto doc = support::json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return parse_updater_settings(*doc);
}

TEST(UpdaterSettings, ShippedGroupAndDefaults) {
  auto s = parse(R"({"active":true,"endpoints":["https://releases.corvella.app/latest.json"],"pubkey":"k"})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].href(), "https://releases.corvella.app/latest.json");
  EXPECT_EQ(s->pubkey, "k");
  EXPECT_FALSE(s->windows.has_value());
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol || s->transport.dangerous_accept_invalid_certs ||
               s->transport.dangerous_accept_invalid_hostnames);

  // pubkey is the one required field. An empty endpoint list is accepted at this stage and is
  // refused with kNoEndpoints when a checker is built.
  auto bare = parse(R"({"pubkey":"k"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->endpoints.empty());
}

TEST(UpdaterSettings, FlagsInCamelAndKebabCase) {
  using Flag = bool (*)(const UpdaterSettings&);
  // These lambdas capture nothing, so they convert to the plain function pointer type and can sit
  // in the case table.
  const Flag insecure = [](const UpdaterSettings& s) { return s.dangerous_insecure_transport_protocol; };
  const Flag certs = [](const UpdaterSettings& s) { return s.transport.dangerous_accept_invalid_certs; };
  const Flag hostnames = [](const UpdaterSettings& s) { return s.transport.dangerous_accept_invalid_hostnames; };
  struct Case {
    const char* key;
    Flag flag;
  };
  const Case cases[] = {
      {"dangerousInsecureTransportProtocol", insecure}, {"dangerous-insecure-transport-protocol", insecure},
      {"dangerousAcceptInvalidCerts", certs},           {"dangerous-accept-invalid-certs", certs},
      {"dangerousAcceptInvalidHostnames", hostnames},   {"dangerous-accept-invalid-hostnames", hostnames},
  };
  for (const auto& c : cases) {
    auto s = parse(std::string(R"({"pubkey":"k",")") + c.key + R"(":true})");
    ASSERT_TRUE(s.has_value()) << c.key;
    EXPECT_TRUE(c.flag(*s)) << c.key;
  }
  // Both spellings name one field, so giving both is a duplicate even though the keys differ as
  // text. The message uses the camel-case name whichever spelling came second.
  EXPECT_EQ(parse(R"({"pubkey":"k","dangerousAcceptInvalidCerts":true,"dangerous-accept-invalid-certs":false})")
                .error()
                .message,
            "duplicate field `dangerousAcceptInvalidCerts`");
}

TEST(UpdaterSettings, Errors) {
  // The ftp case puts a good endpoint first, which shows that the scheme check goes on past the
  // first entry. Install mode names are matched by exact case, so `Quiet` is unknown while `quiet`
  // is valid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"endpoints":["https://a.example/x"]})", "missing field `pubkey`"},
      {R"({"pubkey":"k","pubkey":"j"})", "duplicate field `pubkey`"},
      {R"({"pubkey":5})", support::json::invalid_type(support::json::Value(std::int64_t{5}), "a string")},
      {R"({"pubkey":"k","endpoints":["http://a.example/x"]})", std::string(kInsecureEndpoint)},
      {R"({"pubkey":"k","endpoints":["https://a.example/x","ftp://b.example/"]})", std::string(kInsecureEndpoint)},
      {R"({"pubkey":"k","endpoints":["not a url"]})", support::Url::parse("not a url").error().message},
      {R"({"pubkey":"k","windows":{"installMode":"loud"}})",
       "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey":"k","windows":{"installMode":"Quiet"}})",
       "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
  };
  for (const auto& [text, message] : cases) {
    auto s = parse(text);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error().message, message) << text;
  }
  // The flag lets a plain-HTTP endpoint through, in either spelling.
  EXPECT_TRUE(parse(R"({"pubkey":"k","endpoints":["http://a.example/x"],"dangerousInsecureTransportProtocol":true})"));
  // The scheme test does not depend on letter case: `HTTPS` passes without the insecure-transport
  // flag.
  EXPECT_TRUE(parse(R"({"pubkey":"k","endpoints":["HTTPS://A.example/x"]})"));
}

TEST(UpdaterSettings, WindowsGroup) {
  // An empty windows group is still present, unlike an omitted one, and takes the defaults:
  // passive mode and no installer arguments.
  auto s = parse(R"({"pubkey":"k","windows":{}})");
  ASSERT_TRUE(s && s->windows);
  EXPECT_EQ(s->windows->install_mode, InstallMode::passive);
  EXPECT_TRUE(s->windows->installer_args.empty());
  // In the raw string the two backslashes are a JSON escape for one. The expected value below is
  // an ordinary C++ literal, where they also mean one, so both sides hold `/D=C:\x`. The unknown
  // key `other` is ignored.
  s = parse(R"({"pubkey":"k","windows":{"installMode":"basicUi","installerArgs":["/D=C:\\x","-y"],"other":1}})");
  ASSERT_TRUE(s && s->windows);
  EXPECT_EQ(s->windows->install_mode, InstallMode::basic_ui);
  EXPECT_EQ(s->windows->installer_args, (std::vector<std::string>{"/D=C:\\x", "-y"}));
}

TEST(UpdaterRegistration, FailureNamesTheSettingsGroup) {
  auto bad = register_update_settings(json{{"endpoints", json::array({"http://x.example/"})}, {"pubkey", "k"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("plugins.updater"), std::string::npos);
  // The parser's own message must stay at the end, after the text that names the settings group,
  // so the cause is still readable.
  EXPECT_TRUE(bad.error().message.ends_with(kInsecureEndpoint)) << bad.error().message;
  // An absent group fails as well, while a group with only a pubkey registers.
  EXPECT_FALSE(register_update_settings(std::nullopt).has_value());
  EXPECT_TRUE(register_update_settings(json{{"pubkey", "k"}}).has_value());
}

// Baseline application for the checker tests, which change single members to provoke a failure.
// The executable path differs from args[0] on purpose of the assertions: a checker that took its
// path from the arguments would not match.
AppEnvironment app_env() {
  AppEnvironment app;
  app.product_name = "Corvella";
  app.version = support::Version::parse("1.2.0").value();
  app.args = {"C:/Apps/Corvella/corvella.exe", "--flag"};
  // current_exe is a callable returning a Result, so a test can swap in one that fails or returns
  // an odd path.
  app.current_exe = [] { return Result<std::filesystem::path>("/opt/corvella/corvella-desktop"); };
  app.bundle_type = BundleType::nsis;
  return app;
}

// The settings must be valid, since the result is dereferenced after the check. Failing
// registrations are tested by calling register_update_settings directly.
UpdateService service(const std::string& settings_json) {
  auto s = register_update_settings(json::parse(settings_json));
  EXPECT_TRUE(s.has_value());
  return *s;
}

TEST(BuildUpdateChecker, CopiesSettingsAndApplication) {
  int pre_exit_runs = 0;
  auto app = app_env();
  // The hook captures a local counter by reference, so the checker may run it only while this
  // test's scope is alive.
  app.pre_exit = [&] { ++pre_exit_runs; };
  auto svc = service(R"({"pubkey":"PK","endpoints":["https://u.example/a","https://u.example/b"],
      "windows":{"installMode":"quiet","installerArgs":["/x"]},"dangerous-accept-invalid-certs":true})");
  auto c = build_update_checker(svc, app);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->endpoints.size(), 2u);
  EXPECT_EQ(c->pubkey, "PK");
  EXPECT_EQ(c->windows->install_mode, InstallMode::quiet);
  // The installer arguments are given inside the windows group but are read from the checker
  // itself.
  EXPECT_EQ(c->installer_args, std::vector<std::string>{"/x"});
  EXPECT_TRUE(c->transport.dangerous_accept_invalid_certs);
  EXPECT_FALSE(c->transport.dangerous_accept_invalid_hostnames);
  EXPECT_EQ(c->app_name, "Corvella");
  EXPECT_EQ(c->current_version.to_string(), "1.2.0");
  EXPECT_EQ(c->os_name, "windows");
  EXPECT_EQ(c->arch_name, "x86_64");
  EXPECT_EQ(c->current_args, app.args);
  EXPECT_EQ(c->executable_path, "/opt/corvella/corvella-desktop");
  // The extract path is the directory holding the executable: `/opt/corvella/corvella-desktop`
  // gives `/opt/corvella`.
  EXPECT_EQ(c->extract_path, "/opt/corvella");
  // No CheckOptions were passed, so the per-call values must stay unset and not pick up defaults.
  EXPECT_FALSE(c->target || c->transport.timeout || c->transport.proxy || c->transport.no_proxy ||
               c->version_comparator);
  EXPECT_TRUE(c->transport.headers.empty());
  c->pre_exit();
  // A count of exactly one also shows that building the checker did not run the hook.
  EXPECT_EQ(pre_exit_runs, 1);
}

TEST(BuildUpdateChecker, Failures) {
  auto app = app_env();
  EXPECT_EQ(build_update_checker(service(R"({"pubkey":"k"})"), app).error().message, kNoEndpoints);
  const auto svc = service(R"({"pubkey":"k","endpoints":["https://u.example/"]})");
  // The error from current_exe must come through word for word, with no added context.
  app.current_exe = [] { return Result<std::filesystem::path>(fail("No such file or directory (os error 2)")); };
  EXPECT_EQ(build_update_checker(svc, app).error().message, "No such file or directory (os error 2)");
  // A bare file name has an empty parent path, so there is no directory to extract into.
  app.current_exe = [] { return Result<std::filesystem::path>("corvella.exe"); };
  EXPECT_EQ(build_update_checker(svc, app).error().message, kNoExtractPath);
}

TEST(BuildUpdateChecker, PerCallOptions) {
  const auto svc = service(R"({"pubkey":"k","endpoints":["https://u.example/"]})");
  CheckOptions o;
  // A tab is legal inside a header value, whereas the line break in the bad cases below is not.
  // Names and order are expected back unchanged, including the mixed case.
  o.headers = {{"X-One", "1"}, {"x-two", "a\tb"}};
  o.timeout = std::chrono::milliseconds(1500);
  o.proxy = "http://proxy.example:3128";
  o.target = "beta";
  o.allow_downgrades = true;
  auto c = build_update_checker(svc, app_env(), &o);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->transport.headers, o.headers);
  EXPECT_EQ(c->transport.timeout, std::chrono::milliseconds(1500));
  // The proxy is parsed as a URL and stored in normalized form, which adds the root path: `:3128`
  // becomes `:3128/`.
  EXPECT_EQ(c->transport.proxy, "http://proxy.example:3128/");
  EXPECT_EQ(c->target, "beta");
  ASSERT_TRUE(c->version_comparator);

  const std::vector<std::pair<CheckOptions, std::string>> bad = {
      {CheckOptions{.headers = {{"bad name", "x"}}}, std::string(kInvalidHeaderName)},
      {CheckOptions{.headers = {{"ok", "line\nbreak"}}}, std::string(kInvalidHeaderValue)},
      {CheckOptions{.proxy = "::nope"}, support::Url::parse("::nope").error().message},
  };
  for (const auto& [options, message] : bad) {
    EXPECT_EQ(build_update_checker(svc, app_env(), &options).error().message, message);
  }
}

TEST(VersionRules, AllowDowngradesSeesAnyDifference) {
  const auto v = [](const char* t) { return support::Version::parse(t).value(); };
  ReleaseManifest m;
  // Any difference counts, not only a newer version. Build metadata has no weight in semantic
  // version precedence, yet `1.2.0` against `1.2.0+5` must differ here, so an ordering comparison
  // would not do.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"1.2.0", "1.2.0", false},  {"1.2.0", "1.1.0", true},      {"1.2.0", "1.2.0-rc.1", true},
      {"1.2.0", "1.2.0+5", true}, {"1.2.0+5", "1.2.0+5", false}, {"1.2.0-a", "1.2.0-b", true},
  };
  for (const auto& [current, offered, differs] : cases) {
    m.version = v(offered);
    EXPECT_EQ(versions_differ(v(current), m), differs) << current << " vs " << offered;
  }
}

}  // namespace
}  // namespace corvella::update

namespace corvella::update {
namespace {

TEST(BundleMarker, LastThreeLettersOfA27ByteMarker) {
  const std::string prefix = "corvella.bundle-type.v1=";  // any 24 bytes
  // The prefix is 24 bytes, so a valid marker is 24 + 3 = 27. `NSSX` makes 28 and a lone `NSS`
  // only 3, and both are unknown; the letters must also be upper case.
  const std::vector<std::tuple<std::string, BundleType, std::string_view>> cases = {
      {prefix + "NSS", BundleType::nsis, "nsis"},
      {prefix + "MSI", BundleType::msi, "msi"},
      {prefix + "DEB", BundleType::deb, "deb"},
      {prefix + "RPM", BundleType::rpm, "rpm"},
      {prefix + "APP", BundleType::appimage, "appimage"},
      {prefix + "nss", BundleType::unknown, "unknown"},
      {prefix + "XYZ", BundleType::unknown, "unknown"},
      {prefix + "NSSX", BundleType::unknown, "unknown"},
      {"NSS", BundleType::unknown, "unknown"},
  };
  for (const auto& [marker, type, name] : cases) {
    EXPECT_EQ(bundle_type_from_marker(marker), type) << marker;
    EXPECT_EQ(bundle_url_name(type), name) << marker;
  }
  EXPECT_EQ(bundle_key_suffix(BundleType::unknown), std::nullopt);
  // BundleType::app is not what the marker letters `APP` select; those give BundleType::appimage.
  EXPECT_EQ(bundle_key_suffix(BundleType::app), "app");
}

TEST(UpdaterRegistration, ShippedContextRegisters) {
  auto ctx = config::Context::build(config::embedded_assets());
  ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
  auto svc = register_update_service(*ctx);
  ASSERT_TRUE(svc.has_value()) << svc.error().message;
  ASSERT_EQ(svc->settings.endpoints.size(), 1u);
  EXPECT_EQ(svc->settings.endpoints[0].scheme(), "https");
  EXPECT_TRUE(svc->settings.endpoints[0].href().ends_with("/latest.json"));
  // The length is pinned so that a truncated or padded key in the embedded configuration is
  // noticed.
  EXPECT_EQ(svc->settings.pubkey.size(), 152u);

  auto app = app_environment(*ctx, {"/opt/corvella/corvella-desktop"}, {}, {});
  EXPECT_EQ(app.product_name, "Corvella");
  EXPECT_EQ(app.version.to_string(), "1.2.0");
  ASSERT_EQ(config::bundle_type_marker().size(), kBundleMarkerLength);
  EXPECT_EQ(app.bundle_type, bundle_type_from_marker(config::bundle_type_marker()));
  // The embedded marker must name a known bundle type. Comparing only with bundle_type_from_marker
  // would also pass if both sides were unknown.
  EXPECT_NE(app.bundle_type, BundleType::unknown);
}

}  // namespace
}  // namespace corvella::update
