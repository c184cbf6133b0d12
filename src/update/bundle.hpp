#pragma once
// How the running executable was packaged, read from its 27-byte marker.
#include <optional>
#include <string_view>

namespace corvella::update {

enum class BundleType { deb, rpm, appimage, msi, nsis, app, unknown };

inline constexpr std::size_t kBundleMarkerLength = 27;

// The last three letters of a 27-byte marker name the bundle type.
BundleType bundle_type_from_marker(std::string_view marker) noexcept;

// The name used in URLs and as a target-key suffix: "nsis", "deb", ...; the
// unrecognised type has no key suffix but reads "unknown" in URLs.
std::string_view bundle_url_name(BundleType type) noexcept;
std::optional<std::string_view> bundle_key_suffix(BundleType type) noexcept;

// The bundle type of this executable, from the compiled-in marker.
BundleType current_bundle_type() noexcept;

}  // namespace corvella::update
