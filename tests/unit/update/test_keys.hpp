#pragma once
// Signing material made at test time: minisign key pairs and signatures from
// Debian's `minisign`, and hand-built minisign texts for property checks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvella::update::testing {

std::string b64(std::string_view bytes);
std::string unb64(std::string_view text);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view data);

// A folder removed at the end of the process.
const std::filesystem::path& scratch_dir();

bool have_minisign();

// `minisign -G -W` into `dir`/<name>.pub / .sec; returns the Base64 of the .pub file.
struct MinisignKey {
  std::filesystem::path pub;
  std::filesystem::path sec;
  std::string pub_b64;
};
MinisignKey minisign_keygen(const std::string& name);
// Signs `file`; returns the Base64 of the signature file.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, bool legacy,
                          const std::string& trusted_comment = "timestamp:1700000000\tfile:package");

// The same formats built by hand with libsodium.
struct RawKey {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  std::array<std::uint8_t, 8> id{};
};
RawKey raw_keygen();
std::string raw_pubkey_text(const RawKey& key, const char algo[2] = "Ed");
// Signature file text; `signature` overrides the data signature when given.
std::string raw_signature_text(const RawKey& key, std::string_view data, bool prehashed,
                               const std::string& trusted_comment = "tc",
                               const std::optional<std::array<std::uint8_t, 64>>& signature = std::nullopt);

}  // namespace corvella::update::testing
