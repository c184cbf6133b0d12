#pragma once
// The update manifest served at an endpoint: object or six-element array,
// static (per-platform entries) or dynamic (one url and signature) form.
#include <map>
#include <optional>
#include <string>

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/rfc3339.hpp"
#include "support/semver.hpp"

namespace corvella::update {

struct PlatformEntry {
  std::string url;  // absolute URL, serialised
  std::string signature;
  static const support::json::Record<PlatformEntry>& json_record();
};

struct ReleaseManifest {
  support::Version version;
  std::optional<std::string> notes;
  std::optional<support::DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;  // dynamic form
  std::optional<std::string> signature;

  bool is_static() const noexcept { return platforms.has_value(); }
};

// Field checks first (types, duplicates, version), then `pub_date`, then the form.
Result<ReleaseManifest> read_release_manifest(const support::json::Value& value);

}  // namespace corvella::update
