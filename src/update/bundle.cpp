#include "update/bundle.hpp"

#include <utility>

#include "config/context.hpp"

namespace corvella::update {
namespace {

struct BundleRow {
  std::string_view suffix;  // last three marker letters; empty: never read from a marker
  BundleType type;
  std::string_view name;
};

constexpr BundleRow kBundles[] = {
    {"DEB", BundleType::deb, "deb"}, {"RPM", BundleType::rpm, "rpm"},   {"APP", BundleType::appimage, "appimage"},
    {"MSI", BundleType::msi, "msi"}, {"NSS", BundleType::nsis, "nsis"}, {"", BundleType::app, "app"},
};

}  // namespace

BundleType bundle_type_from_marker(std::string_view marker) noexcept {
  // The length test also keeps substr in range; an exception leaving this noexcept function would
  // end the program.
  if (marker.size() != kBundleMarkerLength) return BundleType::unknown;
  const std::string_view suffix = marker.substr(kBundleMarkerLength - 3);
  for (const auto& row : kBundles) {
    if (!row.suffix.empty() && row.suffix == suffix) return row.type;
  }
  return BundleType::unknown;
}

std::optional<std::string_view> bundle_key_suffix(BundleType type) noexcept {
  for (const auto& row : kBundles) {
    if (row.type == type) return row.name;
  }
  // Reached for `unknown`, which has no row; bundle_url_name then supplies its own text.
  return std::nullopt;
}

std::string_view bundle_url_name(BundleType type) noexcept { return bundle_key_suffix(type).value_or("unknown"); }

BundleType current_bundle_type() noexcept { return bundle_type_from_marker(config::bundle_type_marker()); }

}  // namespace corvella::update
