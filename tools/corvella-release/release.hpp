#pragma once
// Cutting a release: minisign signatures for the built packages and the static
// manifest the updater reads ("latest.json").
//
// Nothing here trusts itself: every signature is checked with the shell's own
// verifier against the public key the shell trusts, and the manifest is read
// back with the shell's own manifest reader, before anything is written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::release {

// A minisign secret key ("Ed" algorithm), decrypted.
struct SecretKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sk{};  // libsodium layout: seed, then public key
};

inline constexpr std::string_view kEncryptedKeyNeedsPassword =
    "the secret key is encrypted: give its password with --password-file FILE";
inline constexpr std::string_view kWrongPassword = "wrong password for the secret key";
inline constexpr std::string_view kBadSecretKey = "not a minisign secret key file";

// Reads the text of a minisign secret-key file (`minisign -G`). An encrypted key
// (scrypt) needs its password; an unencrypted one (`minisign -G -W`) ignores it.
// The key's checksum and its public half are checked, so a damaged key or a
// wrong password is refused rather than producing signatures nobody accepts.
Result<SecretKey> read_secret_key(std::string_view file_text, std::optional<std::string_view> password);

// The key's public-key file text as minisign writes it (two lines).
std::string public_key_text(const SecretKey& key);

// A minisign signature file over a file's bytes: prehashed ("ED", BLAKE2b-512 of
// the file, streamed) or legacy ("Ed", the whole file). The trusted comment may
// not hold a line break.
Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file, bool prehashed,
                              std::string_view trusted_comment);

// The trusted comment minisign itself writes: "timestamp:<unix time>\tfile:<name>",
// plus "\thashed" for a prehashed signature.
std::string default_trusted_comment(std::int64_t unix_time, std::string_view file_name, bool prehashed);

// Target keys a package answers to, from its first bytes: a Windows executable
// is the NSIS installer (also the short Windows key), an MSI package the MSI, an
// AppImage the Linux self-installing package (also the short Linux key), a
// Debian archive the deb. Anything else needs its keys named.
Result<std::vector<std::string>> default_targets(const std::filesystem::path& package);

// "os-arch" or "os-arch-bundle": lower-case letters, digits and "_", joined by "-".
bool valid_target_key(std::string_view key);

struct Package {
  std::filesystem::path file;
  std::vector<std::string> targets;  // empty: default_targets()
};

struct ReleaseRequest {
  std::string version;                  // semantic version; a leading "v" is refused
  std::optional<std::string> notes;     // UTF-8
  std::optional<std::string> pub_date;  // RFC 3339; absent: now, in UTC
  std::string base_url;                 // https URL of the folder the packages are served from
  std::vector<Package> packages;
  bool prehashed = true;
  std::string pubkey_text;        // Base64 of the minisign public-key file the shell trusts
  std::filesystem::path out_dir;  // receives the packages, their .sig files and latest.json
};

struct ReleaseResult {
  std::filesystem::path manifest;
  std::vector<std::pair<std::string, std::string>> entries;  // target key, url
};

// Signs, checks and writes. On failure nothing named latest.json is written or
// replaced, so an endpoint never serves a manifest whose signatures fail.
Result<ReleaseResult> cut_release(const ReleaseRequest& request, const SecretKey& key);

}  // namespace corvella::release
