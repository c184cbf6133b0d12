#pragma once
// Z85 (ZeroMQ RFC 32) text encoding and the per-launch invoke key built on it.
#include <cstdint>
#include <span>
#include <string>

namespace corvella::support {

// Encodes 4 bytes as 5 characters. The length must be a multiple of 4;
// otherwise std::invalid_argument is thrown (a programming error).
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from libsodium's CSPRNG encoded as 20 Z85 characters. Thread-safe;
// initialises libsodium on first use and throws std::runtime_error if it cannot.
std::string random_invoke_key();

}  // namespace corvella::support
