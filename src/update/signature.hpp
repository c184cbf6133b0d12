#pragma once
// minisign signature checking for update packages: Ed25519 over the package
// ("Ed", legacy) or over its BLAKE2b-512 hash ("ED", prehashed), plus the
// global signature that binds the trusted comment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::update {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct MinisignPublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // line 3 after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  bool prehashed() const noexcept { return algorithm[1] == 'D'; }
};

// The Base64 text of a key or signature file, decoded and checked to be UTF-8.
Result<std::string> decode_minisign_text(std::string_view base64_text);

// Parsers of the decoded file contents.
Result<MinisignPublicKey> parse_public_key(std::string_view file_text);
Result<MinisignSignature> parse_signature(std::string_view file_text);

// Incremental verification, so a package never has to sit in memory whole.
// `prepare` runs every check that does not need the data (decoding, parsing,
// the key identifier); feed the data with `update`, then call `finish`.
class SignatureCheck {
 public:
  static Result<SignatureCheck> prepare(std::string_view signature_text, std::string_view pubkey_text);

  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  void update(std::span<const std::byte> data);
  Result<void> finish();

  bool prehashed() const noexcept;

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole check over bytes in memory, steps in their fixed order.
Result<void> verify_update_signature(std::span<const std::byte> data, std::string_view signature_text,
                                     std::string_view pubkey_text);

// The same check over a file, read in blocks (memory stays flat).
Result<void> verify_update_signature_file(const std::filesystem::path& file, std::string_view signature_text,
                                          std::string_view pubkey_text);

}  // namespace corvella::update
