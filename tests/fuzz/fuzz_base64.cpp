// Base64: strict decoding is a bijection with encoding, so any text that
// decodes must be exactly what encoding the bytes gives back; and any bytes
// must survive encode-then-decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/base64.hpp"

using namespace corvella::support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64_decode(text)) {
    if (base64_encode(*bytes) != text) std::abort();
  } else if (bytes.error().message.empty()) {
    std::abort();
  }
  const std::span<const std::uint8_t> raw(data, size);
  auto back = base64_decode(base64_encode(raw));
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
