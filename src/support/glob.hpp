#pragma once
// Wildcard patterns over whole strings: "*" matches any run of characters,
// "/" included; every other character matches itself, byte for byte and
// case-sensitively. No normalisation of either side. Runs in O(|pattern| *
// |text|) at worst (no exponential backtracking).
#include <string_view>

namespace corvella::support {

bool wildcard_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace corvella::support
