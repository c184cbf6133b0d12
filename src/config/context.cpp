/*
 * Assembles the read-only settings that the rest of the program looks up at run time, from
 * constants and byte arrays linked into the executable. Context::build fills the identity and
 * hosts first, because the version check and the permission table are derived from them, and
 * returns the first error instead of a half-filled context. Asset and script bytes are not copied
 * into the context, which holds views of them; asset() produces new bytes by running a stored
 * stream through brotli_decompress.
 */
#include "config/context.hpp"

#include <brotli/decode.h>

#include <array>

#include "config/build_config.hpp"

extern "C" const char corvella_bundle_marker[28];
extern const unsigned char corvella_default_icon_rgba[4096];
extern const unsigned char corvella_asset_index_html_br[];
extern const std::size_t corvella_asset_index_html_br_size;
extern const unsigned char corvella_script_core_js[];
extern const std::size_t corvella_script_core_js_size;
extern const unsigned char corvella_script_notification_js[];
extern const std::size_t corvella_script_notification_js_size;
extern const unsigned char corvella_script_opener_js[];
extern const std::size_t corvella_script_opener_js_size;
extern const unsigned char corvella_script_updater_js[];
extern const std::size_t corvella_script_updater_js_size;
extern const unsigned char corvella_script_window_state_js[];
extern const std::size_t corvella_script_window_state_js_size;
extern const unsigned char corvella_script_drag_region_js[];
extern const std::size_t corvella_script_drag_region_js_size;
extern const unsigned char corvella_script_link_interception_js[];
extern const std::size_t corvella_script_link_interception_js_size;

namespace corvella::config {
namespace {

std::string_view text_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits a semicolon-separated list and drops empty parts: "a;;b;" gives "a" and "b", and an empty
// list gives no endpoints.
std::vector<std::string> split_endpoints(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto semi = list.find(';');
    auto part = list.substr(0, semi);
    if (!part.empty()) out.emplace_back(part);
    // With no semicolon left, the part above was the whole rest. Leaving here matters because npos
    // + 1 wraps to 0, which would remove nothing and repeat the same part forever.
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() {
  static const EmbeddedAsset assets[] = {
      {"/index.html", {corvella_asset_index_html_br, corvella_asset_index_html_br_size}},
  };
  return assets;
}

// The bytes are copied once, on the first call, and later calls return a view of the same static
// copy. The last of the 28 declared bytes is left out.
std::string_view bundle_type_marker() {
  // Read through volatile so the compiler cannot fold the bytes it saw at build time.
  static const std::array<char, 27> copy = [] {
    std::array<char, 27> out{};
    const volatile char* src = corvella_bundle_marker;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = src[i];
    return out;
  }();
  return {copy.data(), copy.size()};
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("cannot create a Brotli decoder");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 8192> chunk;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult r;
  // Each round offers the decoder the whole 8 KiB chunk and appends what was written; the decoder
  // advances next_in and avail_in itself, so the next round resumes where this one stopped. A
  // stream that is empty or cut short asks for more input, which ends the loop and is reported as
  // corrupt.
  do {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Destroyed before the result is checked, so success and failure both release it.
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt Brotli stream");
  return out;
}

Result<Context> Context::build(std::span<const EmbeddedAsset> assets) {
  Context c;
  c.identity_ = {std::string(kProductName), std::string(kVersion), "com.tarnwick.corvella"};
  c.hosts_ = {build::kAppHost, build::kApexHost, std::string("www.") + build::kApexHost};

  c.services_ = nlohmann::json::object();
  c.services_["updater"] = {
      {"active", true},
      {"endpoints", split_endpoints(build::kUpdaterEndpoints)},
      {"pubkey", build::kUpdaterPubkey},
  };

  auto version = support::Version::parse(c.identity_.version);
  if (!version) return std::unexpected(version.error());
  c.package_ = {"Corvella", *version, "Tarnwick", "Corvella desktop app", "corvella-desktop"};

  auto table = PermissionTable::build(c.hosts_.app, c.hosts_.apex);
  if (!table) return std::unexpected(table.error());
  c.permissions_ = std::move(*table);

  c.icon_ = IconView{{corvella_default_icon_rgba, 4096}, 32, 32};
  // Only the span is stored, so the array behind it must outlive the context.
  c.assets_ = assets;
  // Static because scripts_ keeps only a span; a local array would be gone once build returns.
  static const GlobalScript scripts[] = {
      {"core", text_of(corvella_script_core_js, corvella_script_core_js_size)},
      {"notification", text_of(corvella_script_notification_js, corvella_script_notification_js_size)},
      {"opener", text_of(corvella_script_opener_js, corvella_script_opener_js_size)},
      {"updater", text_of(corvella_script_updater_js, corvella_script_updater_js_size)},
      {"window-state", text_of(corvella_script_window_state_js, corvella_script_window_state_js_size)},
  };
  c.scripts_ = scripts;
  static const GlobalScript page_scripts[] = {
      {"drag-region", text_of(corvella_script_drag_region_js, corvella_script_drag_region_js_size)},
      {"link-interception", text_of(corvella_script_link_interception_js, corvella_script_link_interception_js_size)},
  };
  c.page_scripts_ = page_scripts;
  return c;
}

std::optional<nlohmann::json> Context::service_settings(std::string_view service) const {
  auto it = services_.find(service);
  if (it == services_.end()) return std::nullopt;
  return *it;
}

std::optional<std::vector<std::uint8_t>> Context::asset(std::string_view key) const {
  for (const auto& a : assets_) {
    if (a.key != key) continue;
    // A stream that fails to decompress looks the same to the caller as an unknown key.
    auto bytes = brotli_decompress(a.brotli);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace corvella::config
