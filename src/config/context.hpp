#pragma once
// The compiled-in context: everything the shell knows about itself, built once at
// start-up and read-only afterwards, so any thread may read it without locks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

namespace corvella::config {

// The product's name and version, also printed by --version before anything starts.
inline constexpr std::string_view kProductName = "Corvella";
inline constexpr std::string_view kVersion = "1.2.0";

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  support::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The service's host roles. The www host is "www." + the apex host.
struct Hosts {
  std::string app;
  std::string apex;
  std::string www;
};

struct IconView {
  std::span<const std::uint8_t> rgba;  // width * height * 4, rows top to bottom
  std::uint32_t width;
  std::uint32_t height;
};

// One embedded asset as compiled in: the key and its Brotli stream.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

struct GlobalScript {
  std::string_view name;
  std::string_view source;
};

class Context {
 public:
  // Runs on the context-creation thread. Fails only if a compiled-in constant is malformed.
  static Result<Context> build(std::span<const EmbeddedAsset> assets);

  const Identity& identity() const { return identity_; }
  const std::string& product_name() const { return identity_.product_name; }
  const std::string& version() const { return identity_.version; }
  const std::string& identifier() const { return identity_.identifier; }
  const Hosts& hosts() const { return hosts_; }
  const PackageInfo& package_info() const { return package_; }
  // The settings member of a service, or nothing for services that run with defaults.
  std::optional<nlohmann::json> service_settings(std::string_view service) const;
  const nlohmann::json& service_settings_object() const { return services_; }
  std::optional<IconView> default_window_icon() const { return icon_; }
  // Exact-key lookup; the stored stream is decompressed afresh on every call.
  std::optional<std::vector<std::uint8_t>> asset(std::string_view key) const;
  std::span<const GlobalScript> global_scripts() const { return scripts_; }
  const PermissionTable& permissions() const { return permissions_; }
  // Scripts added to every top-level page after the global scripts: drag regions and
  // link interception.
  std::span<const GlobalScript> page_scripts() const { return page_scripts_; }

 private:
  Identity identity_;
  Hosts hosts_;
  PackageInfo package_;
  nlohmann::json services_;
  std::optional<IconView> icon_;
  std::span<const EmbeddedAsset> assets_;
  std::span<const GlobalScript> scripts_;
  std::span<const GlobalScript> page_scripts_;
  PermissionTable permissions_;
};

// The assets compiled into this executable (the loader page).
std::span<const EmbeddedAsset> embedded_assets();

// The 27-byte bundle-type marker as it is in the executable, read at run time so a
// packaging step that patched the bytes is seen.
std::string_view bundle_type_marker();

// Brotli decompression of one stream (RFC 7932).
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace corvella::config
