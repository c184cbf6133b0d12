#pragma once
// Standard Base64 (RFC 4648 section 4 alphabet, "=" padding required), strict:
// no white space, canonical padding, no stray bits in the last symbol.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::support {

// Errors, checked in this order (offsets are 0-based byte positions):
//  - "Invalid symbol <byte>, offset <offset>." for a byte outside the alphabet,
//    or a "=" where no padding may stand (inside a group, after one symbol of the
//    last group, or followed by a symbol). As a courtesy, when the input length
//    is 1 more than a multiple of 4 and its last byte is not in the alphabet (a
//    trailing newline, say), that byte is reported before anything else.
//  - "Invalid input length: <length>" when the last group holds one symbol only.
//  - "Invalid padding" when the last group is not padded to four characters
//    ("QQ", "QQ=", "QUI") or carries too much padding.
//  - "Invalid last symbol <byte>, offset <offset>." when the final symbol
//    carries bits that are not part of the output ("QR==" instead of "QQ==").
// The empty text decodes to no bytes.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Padded standard Base64.
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace corvella::support
