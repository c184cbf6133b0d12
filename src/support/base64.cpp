#include "support/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace corvella::support {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real symbol values run from 0 to 63, so this cannot clash with one. The pad character maps to it
// as well, which is how padding in an earlier group gets refused.
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

// The cast keeps bytes from 0x80 up positive where char is signed, so they can index the 256-entry
// table.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::unexpected<Error> invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  // A stray trailing byte (usually a newline) is the most common fault: name it
  // rather than whatever the length check would say.
  if (rem == 1) {
    const std::uint8_t last = byte_at(text, text.size() - 1);
    if (last != kPad && kDecode[last] == kInvalid) return invalid_symbol(text.size() - 1, last);
  }
  // Every complete group but the last is plain data; the last may carry padding.
  const std::size_t body = rem == 0 ? (text.size() >= 4 ? text.size() - 4 : 0) : text.size() - rem;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint8_t b = byte_at(text, i + j);
      const std::uint8_t m = kDecode[b];
      if (m == kInvalid) return invalid_symbol(i + j, b);
      group = group << 6 | m;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  // Final group: symbols, then padding, nothing after the padding.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < text.size(); ++k) {
    const std::uint8_t b = byte_at(text, body + k);
    if (b == kPad) {
      // Padding may only follow two or three symbols.
      if (k < 2) return invalid_symbol(body + (pads > 0 ? first_pad : k), b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(body + first_pad, kPad);
    const std::uint8_t m = kDecode[b];
    if (m == kInvalid) return invalid_symbol(body + k, b);
    morsels[symbols++] = m;
    last_symbol = b;
  }
  if (!text.empty() && symbols < 2) return fail(fmt::format("Invalid input length: {}", body + symbols));
  if ((pads + symbols) % 4 != 0) return fail("Invalid padding");

  const std::size_t bytes = symbols * 6 / 8;
  const std::uint32_t bits = static_cast<std::uint32_t>(morsels[0]) << 26 |
                             static_cast<std::uint32_t>(morsels[1]) << 20 |
                             static_cast<std::uint32_t>(morsels[2]) << 14 | static_cast<std::uint32_t>(morsels[3]) << 8;
  // Bits past the last whole byte must be zero: one canonical text per byte string.
  const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
  if (symbols > 0 && (bits & unused) != 0)
    return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1));
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t g =
        static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(g >> s) & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t g = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left == 2) g |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(g >> 18) & 63]);
    out.push_back(kAlphabet[(g >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(g >> 6) & 63] : kPad);
    out.push_back(kPad);
  }
  return out;
}

}  // namespace corvella::support
