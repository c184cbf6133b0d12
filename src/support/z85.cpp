/*
 * Encodes binary data as Z85 text and makes random keys in that form. The key function fills a
 * 16-byte buffer, runs it through the encoder and wipes the buffer before returning the text.
 */
#include "support/z85.hpp"

#include <array>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

namespace corvella::support {
namespace {
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85_encode: length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = static_cast<std::uint32_t>(bytes[i]) << 24 | static_cast<std::uint32_t>(bytes[i + 1]) << 16 |
                          static_cast<std::uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3];
    std::array<char, 5> group{};
    // Remainders come out lowest digit first, so the group is filled from the right. Bytes 0, 0,
    // 0, 86 give 86 = 1 * 85 + 1, hence "00011".
    for (int k = 4; k >= 0; --k) {
      group[static_cast<std::size_t>(k)] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

std::string random_invoke_key() {
  // sodium_init is itself thread-safe; the once-flag only saves repeated calls.
  static std::once_flag once;
  static bool ready = false;
  // sodium_init returns 1 when the library was already set up, so that counts as success. A
  // failure is remembered and later calls throw without a retry.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
  std::array<std::uint8_t, 16> key{};
  randombytes_buf(key.data(), key.size());
  std::string text = z85_encode(key);
  sodium_memzero(key.data(), key.size());
  return text;
}

}  // namespace corvella::support
