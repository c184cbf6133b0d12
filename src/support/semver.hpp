#pragma once
// Semantic versions (semver.org 2.0.0): parse, canonical text and the total
// order the updater uses to decide whether a release is newer.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::support {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers, after "-"
  std::vector<std::string> build;  // dot-separated build-metadata identifiers, after "+"

  // Strict: "major.minor.patch" with no leading zeros in the three numbers or in
  // numeric pre-release identifiers, identifiers of [0-9A-Za-z-] and never empty,
  // no surrounding white space, no leading "v". Fails with a message that names
  // the input and what is wrong, e.g. "invalid semantic version `1.2`: ...".
  static Result<Version> parse(std::string_view text);

  // Canonical text: "1.2.0", "1.3.0-beta.1", "1.2.0+build.5".
  std::string to_string() const;
};

// The updater's total order:
//  1. major, minor, patch as numbers;
//  2. no pre-release ranks above any pre-release; identifiers left to right,
//     numeric by value, numeric below alphanumeric, alphanumeric byte-wise,
//     fewer identifiers lower;
//  3. build metadata as the last tie-break: none ranks below some; numeric
//     identifiers by value with leading zeros ignored, and on a tie the one with
//     more leading zeros ranks higher; numeric below alphanumeric; alphanumeric
//     byte-wise; fewer identifiers lower.
// So 1.2.0+2 > 1.2.0+1 and 1.3.0-beta.1 < 1.3.0.
std::strong_ordering compare(const Version& a, const Version& b) noexcept;

// The operators follow compare(). Because of the build tie-break, == also looks
// at build metadata: 1.2.0+1 != 1.2.0. Two versions compare equal exactly when
// all five fields are identical.
inline std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept { return compare(a, b); }
inline bool operator==(const Version& a, const Version& b) noexcept {
  return compare(a, b) == std::strong_ordering::equal;
}

}  // namespace corvella::support
