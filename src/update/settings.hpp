#pragma once
// The updater's settings group ("updater" in the service settings), its
// registration at start-up, and the checker every update check starts from.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/http.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"
#include "update/bundle.hpp"

namespace corvella::config {
class Context;
}

namespace corvella::update {

struct ReleaseManifest;

enum class InstallMode { basic_ui, quiet, passive };

struct WindowsInstallSettings {
  std::vector<std::string> installer_args;
  InstallMode install_mode = InstallMode::passive;
  static const support::json::Record<WindowsInstallSettings>& json_record();
};

// How the updater's requests travel, the same for the check and the download of what it
// found; client_settings() (check.hpp) turns it into the HTTP client's settings.
struct TransportOptions {
  support::http::Headers headers;
  std::optional<std::chrono::milliseconds> timeout;  // total time of one request
  std::optional<std::string> proxy;
  bool no_proxy = false;  // not even a proxy from the environment
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

struct UpdaterSettings {
  std::vector<support::Url> endpoints;
  std::string pubkey;
  std::optional<WindowsInstallSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  TransportOptions transport;  // the group sets the two certificate switches
  static const support::json::Record<UpdaterSettings>& json_record();
};

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads and validates the group: the table's rules, then the https-only rule.
Result<UpdaterSettings> parse_updater_settings(const support::json::Value& group);
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& group);

// (current version, manifest) -> is it an update?
using VersionComparator = std::function<bool(const support::Version&, const ReleaseManifest&)>;

// Options fixed when the service is registered; the shell registers none.
struct UpdaterOptions {
  std::optional<std::string> target;
  support::http::Headers headers;
  VersionComparator version_comparator;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};

// The registered update service: validated settings plus the options.
struct UpdateService {
  UpdaterSettings settings;
  UpdaterOptions options;
};

// Registration at start-up. On failure the text names the settings group;
// start-up prefixes it with "error while running Corvella desktop: ".
Result<UpdateService> register_update_settings(const std::optional<nlohmann::json>& group, UpdaterOptions options = {});

// The same, from the compiled-in context's "updater" member.
Result<UpdateService> register_update_service(const config::Context& context);

// Per-call options of a check (the page bridge passes them; header pairs are
// validated when the checker is built).
struct CheckOptions {
  support::http::Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// The operating-system calls an installation needs; the shell supplies them.
struct InstallEnvironment {
  // Opens the installer through the system shell ("open", shown); fails with the
  // system's text when it could not be started.
  std::function<Result<void>(const std::filesystem::path& file, const std::string& parameters)> launch_installer;
  // Once the installer runs: the shell's pre-exit clean-up (a clean end of the event
  // loop where one runs) and the end of the process with status 0. Does not return.
  std::function<void()> exit_after_launch;
  // Puts the contents of `source` in place of `target`: a temporary file in
  // the target's folder, flushed to disk, mode 0755, renamed over it.
  std::function<Result<void>(const std::filesystem::path& source, const std::filesystem::path& target)> replace_file;
  // An environment variable, absent when unset ("APPIMAGE", "SYSTEMROOT").
  std::function<std::optional<std::string>(const char* name)> getenv;
  std::filesystem::path temp_root;  // empty: the system's temporary folder
};

// What the running application supplies to a checker.
struct AppEnvironment {
  std::string product_name;
  support::Version version;
  std::vector<std::string> args;  // including the program path
  std::function<Result<std::filesystem::path>()> current_exe;
  std::function<void()> pre_exit;  // the shell's pre-exit clean-up
  BundleType bundle_type = BundleType::unknown;
  std::string os_name = "windows";  // names the platform in requests and target keys
  InstallEnvironment install;
};

// The environment of the running shell: product name and version from the
// context, bundle type from the executable's marker.
AppEnvironment app_environment(const config::Context& context, std::vector<std::string> args,
                               std::function<Result<std::filesystem::path>()> current_exe,
                               std::function<void()> pre_exit, std::string os_name = "windows",
                               InstallEnvironment install = {});

struct UpdateChecker {
  std::vector<support::Url> endpoints;
  std::string pubkey;
  std::optional<WindowsInstallSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  TransportOptions transport;
  std::string app_name;
  support::Version current_version;
  std::string os_name = "windows";
  std::string arch_name = "x86_64";
  BundleType bundle_type = BundleType::unknown;
  std::optional<std::string> target;
  VersionComparator version_comparator;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_args;
  std::function<void()> pre_exit;
  std::filesystem::path executable_path;
  std::filesystem::path extract_path;
  InstallEnvironment install;
};

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

Result<UpdateChecker> build_update_checker(const UpdateService& service, const AppEnvironment& app,
                                           const CheckOptions* per_call = nullptr);

// The allow-downgrades rule: any difference in any version field.
bool versions_differ(const support::Version& current, const ReleaseManifest& manifest);

}  // namespace corvella::update
