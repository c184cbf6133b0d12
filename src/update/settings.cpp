/*
 * Turns the updater's settings group into the checker that an update check runs with. At
 * registration the group is read through the record tables, held to the https rule and stored with
 * the caller's options in an UpdateService. For a check, build_update_checker lays the per-call
 * options over the registered ones, adds what the running application supplies and returns a
 * separate UpdateChecker. The service and the application environment are only read, so one
 * service can build many checkers.
 */
#include "update/settings.hpp"

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "update/manifest.hpp"

namespace corvella::update {
namespace json = support::json;

namespace {

const json::Enum<InstallMode> kInstallModes{
    {"basicUi", InstallMode::basic_ui},
    {"quiet", InstallMode::quiet},
    {"passive", InstallMode::passive},
};

// Keeps the configured order. One URL that does not parse fails the whole list instead of being
// skipped.
Result<std::vector<support::Url>> read_url_list(const json::Value& v) {
  auto texts = json::read<std::vector<std::string>>(v);
  if (!texts) return std::unexpected(texts.error());
  std::vector<support::Url> urls;
  urls.reserve(texts->size());
  for (const auto& text : *texts) {
    auto url = support::Url::parse(text);
    if (!url) return std::unexpected(url.error());
    urls.push_back(std::move(*url));
  }
  return urls;
}

// A switch of the settings' transport options, read like any other member of the group.
json::Field<UpdaterSettings> transport_switch(std::string name, bool TransportOptions::* member) {
  // The switches sit one level down, in `transport`, so a plain pointer to a member of
  // UpdaterSettings cannot name them; the lambda goes through `out.transport` instead. It captures
  // `member` by value because the field outlives this call.
  return json::Field<UpdaterSettings>(
      std::move(name),
      [member](const json::Value& v, UpdaterSettings& out) { return json::read_into(v, out.transport.*member); },
      false);
}

}  // namespace

const json::Record<WindowsInstallSettings>& WindowsInstallSettings::json_record() {
  static const json::Record<WindowsInstallSettings> record{
      "WindowsConfig",
      {
          json::field("installerArgs", &WindowsInstallSettings::installer_args).optional(),
          json::field("installMode", &WindowsInstallSettings::install_mode, kInstallModes).optional(),
      }};
  return record;
}

const json::Record<UpdaterSettings>& UpdaterSettings::json_record() {
  static const json::Record<UpdaterSettings> record{
      "Config",
      {
          json::field("endpoints", &UpdaterSettings::endpoints, read_url_list).optional(),
          json::field("pubkey", &UpdaterSettings::pubkey),
          json::field("windows", &UpdaterSettings::windows),
          json::field("dangerousInsecureTransportProtocol", &UpdaterSettings::dangerous_insecure_transport_protocol)
              .alias("dangerous-insecure-transport-protocol")
              .optional(),
          transport_switch("dangerousAcceptInvalidCerts", &TransportOptions::dangerous_accept_invalid_certs)
              .alias("dangerous-accept-invalid-certs")
              .optional(),
          transport_switch("dangerousAcceptInvalidHostnames", &TransportOptions::dangerous_accept_invalid_hostnames)
              .alias("dangerous-accept-invalid-hostnames")
              .optional(),
      }};
  return record;
}

Result<UpdaterSettings> parse_updater_settings(const json::Value& group) {
  auto settings = json::read<UpdaterSettings>(group);
  if (!settings) return settings;
  // One endpoint with another scheme rejects the whole group, even beside valid https ones. An
  // empty list passes here and is refused only when a checker is built.
  if (!settings->dangerous_insecure_transport_protocol) {
    for (const auto& url : settings->endpoints) {
      if (url.scheme() != "https") return fail(std::string(kInsecureEndpoint));
    }
  }
  return settings;
}

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& group) {
  return parse_updater_settings(json::Value::from_nlohmann(group));
}

Result<UpdateService> register_update_settings(const std::optional<nlohmann::json>& group, UpdaterOptions options) {
  // A missing group is read as JSON null, so it goes through the same reader and its error gets
  // the same prefix as that of a malformed group.
  auto settings = parse_updater_settings(group ? *group : nlohmann::json());
  if (!settings) {
    return fail("Error deserializing 'plugins.updater' within your config: " + settings.error().message);
  }
  return UpdateService{std::move(*settings), std::move(options)};
}

Result<UpdateService> register_update_service(const config::Context& context) {
  return register_update_settings(context.service_settings("updater"));
}

// `current_exe` is stored without being called; the path is looked up, and can fail, when a
// checker is built. The bundle type, in contrast, is determined right here.
AppEnvironment app_environment(const config::Context& context, std::vector<std::string> args,
                               std::function<Result<std::filesystem::path>()> current_exe,
                               std::function<void()> pre_exit, std::string os_name, InstallEnvironment install) {
  AppEnvironment app;
  app.product_name = context.product_name();
  app.version = context.package_info().version;
  app.args = std::move(args);
  app.current_exe = std::move(current_exe);
  app.pre_exit = std::move(pre_exit);
  app.bundle_type = current_bundle_type();
  app.os_name = std::move(os_name);
  app.install = std::move(install);
  return app;
}

// For target, timeout and proxy the later layer wins: with 30 s registered, a per-call timeout of
// 5 s gives 5 s, and a call without one keeps 30 s. A null `per_call` leaves the registered values
// in force.
Result<UpdateChecker> build_update_checker(const UpdateService& service, const AppEnvironment& app,
                                           const CheckOptions* per_call) {
  const UpdaterSettings& s = service.settings;
  const UpdaterOptions& o = service.options;

  UpdateChecker c;
  c.target = o.target;
  c.transport = s.transport;
  // Headers add up instead of replacing one another: registered ones come first, per-call ones
  // after them, and a name present in both stays in the list twice.
  c.transport.headers.insert(c.transport.headers.end(), o.headers.begin(), o.headers.end());
  if (o.timeout) c.transport.timeout = o.timeout;
  if (o.proxy) c.transport.proxy = o.proxy;
  c.version_comparator = o.version_comparator;
  if (per_call) {
    for (const auto& [name, value] : per_call->headers) {
      if (!support::http::is_valid_header_name(name)) return fail(std::string(kInvalidHeaderName));
      if (!support::http::is_valid_header_value(value)) return fail(std::string(kInvalidHeaderValue));
      c.transport.headers.emplace_back(name, value);
    }
    if (per_call->timeout) c.transport.timeout = per_call->timeout;
    if (per_call->proxy) {
      // Parsed here so that a malformed per-call proxy fails the build of the checker and not a
      // later request; the serialised form is what gets stored.
      auto proxy = support::Url::parse(*per_call->proxy);
      if (!proxy) return std::unexpected(proxy.error());
      c.transport.proxy = proxy->href();
    }
    if (per_call->target) c.target = per_call->target;
    // Takes the place of a registered comparator for this check only. With 2.0.0 running, an
    // offered 1.9.0 then counts as an update.
    if (per_call->allow_downgrades) c.version_comparator = versions_differ;
  }

  // Comes after the per-call options, so an invalid header or proxy is reported before missing
  // endpoints.
  if (s.endpoints.empty()) return fail(std::string(kNoEndpoints));
  // Calling an empty std::function would throw, so a missing callback becomes an ordinary error.
  if (!app.current_exe) return fail("unable to determine the path of the running executable");
  auto exe = app.current_exe();
  if (!exe) return std::unexpected(exe.error());
  // Two paths have no usable folder: a bare file name, which has no parent, and a root, whose
  // parent is itself. Past this check `extract_path` is never empty.
  if (!exe->has_parent_path() || exe->parent_path() == *exe) return fail(std::string(kNoExtractPath));

  c.endpoints = s.endpoints;
  c.pubkey = s.pubkey;
  c.windows = s.windows;
  c.dangerous_insecure_transport_protocol = s.dangerous_insecure_transport_protocol;
  c.app_name = app.product_name;
  c.current_version = app.version;
  c.bundle_type = app.bundle_type;
  c.os_name = app.os_name;
  c.install = app.install;
  c.installer_args = s.windows ? s.windows->installer_args : std::vector<std::string>{};
  c.current_args = app.args;
  c.pre_exit = app.pre_exit;
  c.executable_path = *exe;
  c.extract_path = exe->parent_path();
  return c;
}

// Tests for difference, not order, so older and newer versions both give true and only an
// identical one gives false. Build metadata counts too, though semantic versioning ignores it for
// precedence: 1.2.0+1 and 1.2.0+2 differ.
bool versions_differ(const support::Version& current, const ReleaseManifest& manifest) {
  const support::Version& offered = manifest.version;
  return current.major != offered.major || current.minor != offered.minor || current.patch != offered.patch ||
         current.pre != offered.pre || current.build != offered.build;
}

}  // namespace corvella::update
