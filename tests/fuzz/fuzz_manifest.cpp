// Update manifest reader: any bytes in, a manifest or an error out, and a
// manifest that was read keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json.hpp"
#include "support/url.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = corvella::support::json::parse(text);
  if (!doc) return 0;
  auto manifest = corvella::update::read_release_manifest(*doc);
  if (!manifest) {
    if (manifest.error().message.empty()) std::abort();
    return 0;
  }
  // The canonical version text reads back as the same version.
  auto again = corvella::support::Version::parse(manifest->version.to_string());
  if (!again || !(*again == manifest->version)) std::abort();
  // The dynamic form always carries both fields; every URL kept is absolute.
  if (!manifest->platforms && (!manifest->url || !manifest->signature)) std::abort();
  if (manifest->url && !corvella::support::Url::parse(*manifest->url)) std::abort();
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      if (!corvella::support::Url::parse(entry.url)) std::abort();
    }
  }
  (void)doc->to_nlohmann();
  return 0;
}
