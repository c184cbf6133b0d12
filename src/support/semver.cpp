/*
 * Reads semantic versions strictly, writes them back and puts them in a total order. Parsing moves
 * one Cursor through the text, from the three numbers to the pre-release and then the build
 * metadata, and the first error ends it. Identifiers are stored as text, so numeric ones are
 * compared by their digits and have no size limit. Build metadata counts only when everything else
 * is equal.
 */
#include "support/semver.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvella::support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool done() const { return pos >= text.size(); }
  // No bounds check: done() must be false before the call.
  char peek() const { return text[pos]; }
};

std::unexpected<Error> bad(std::string_view text, std::string_view why) {
  return fail(fmt::format("invalid semantic version `{}`: {}", text, why));
}

// Reads the digits at the cursor and leaves it on the first character after them, even when the
// number is then refused.
Result<std::uint64_t> parse_number(Cursor& c, std::string_view what) {
  const std::size_t start = c.pos;
  while (!c.done() && is_digit(c.peek())) ++c.pos;
  const std::string_view digits = c.text.substr(start, c.pos - start);
  if (digits.empty()) {
    if (c.done()) return bad(c.text, fmt::format("unexpected end of input while parsing {}", what));
    return bad(c.text, fmt::format("unexpected character '{}' while parsing {}", c.peek(), what));
  }
  if (digits.size() > 1 && digits[0] == '0') return bad(c.text, fmt::format("invalid leading zero in {}", what));
  std::uint64_t value = 0;
  for (char d : digits) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests before multiplying, so value never wraps. After 1844674407370955161 a 5 still fits and
    // gives 2^64-1, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return bad(c.text, fmt::format("value of {} exceeds 2^64-1", what));
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers up to the end or to `stop`.
Result<std::vector<std::string>> parse_identifiers(Cursor& c, char stop, bool pre) {
  const std::string_view what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> ids;
  while (true) {
    const std::size_t start = c.pos;
    while (!c.done() && is_ident_char(c.peek())) ++c.pos;
    const std::string_view id = c.text.substr(start, c.pos - start);
    // Catches a "-" or "+" with nothing after it, two dots in a row and a trailing dot. A
    // character that cannot be part of an identifier also ends here if it comes first.
    if (id.empty()) return bad(c.text, fmt::format("empty identifier segment in {}", what));
    // "0" and "0a" pass, "01" does not. compare_digits() relies on this when it compares
    // pre-release numbers by length.
    if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
      return bad(c.text, "invalid leading zero in pre-release identifier");
    ids.emplace_back(id);
    if (c.done() || c.peek() == stop) return ids;
    if (c.peek() != '.') return bad(c.text, fmt::format("unexpected character '{}' in {}", c.peek(), what));
    ++c.pos;
  }
}

// Digit strings without leading zeros, compared as numbers of any size.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number, so "10" beats "9"; at equal
  // length byte order is numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The sizes are compared in reverse: 1.3.0 against 1.3.0-beta.1 is 2 <=> 0, so the release is
  // greater. Two empty lists are equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // none ranks above some
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]);
    const bool nb = all_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (na && nb) o = compare_digits(a[i], b[i]);
    else if (na != nb) o = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else o = compare_bytes(a[i], b[i]);
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]);
    const bool nb = all_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (na && nb) {
      // Build identifiers may have leading zeros, which compare_digits() cannot handle. "010" is
      // compared as "10"; "0" and "00" both become empty and tie, and then the longer one wins.
      const auto strip = [](std::string_view s) {
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? s.substr(s.size()) : s.substr(nz);
      };
      o = compare_digits(strip(a[i]), strip(b[i]));
      if (o == 0) o = a[i].size() <=> b[i].size();  // more leading zeros ranks higher
    } else if (na != nb) {
      o = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = compare_bytes(a[i], b[i]);
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();  // also: none below some
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  Cursor c{text};
  if (text.empty()) return bad(text, "empty string, expected a semver version");
  Version v;
  auto major = parse_number(c, "major version number");
  if (!major) return std::unexpected(major.error());
  if (c.done() || c.peek() != '.') return bad(text, "expected \".\" after the major version number");
  ++c.pos;
  auto minor = parse_number(c, "minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (c.done() || c.peek() != '.') return bad(text, "expected \".\" after the minor version number");
  ++c.pos;
  auto patch = parse_number(c, "patch version number");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!c.done() && c.peek() == '-') {
    ++c.pos;
    auto pre = parse_identifiers(c, '+', true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (!c.done() && c.peek() == '+') {
    ++c.pos;
    // With '\0' as stop, a second "+" is an unexpected character. If the text holds a real '\0',
    // parse_identifiers() returns there and the final done() check refuses it.
    auto build = parse_identifiers(c, '\0', false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  if (!c.done()) return bad(text, fmt::format("unexpected character '{}' after the patch version number", c.peek()));
  return v;
}

std::string Version::to_string() const {
  // For a version from parse() this gives the input back exactly, since its numbers had no leading
  // zeros and its identifiers are stored unchanged.
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) s += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) s += "+" + fmt::format("{}", fmt::join(build, "."));
  return s;
}

std::strong_ordering compare(const Version& a, const Version& b) noexcept {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  if (auto o = compare_pre(a.pre, b.pre); o != 0) return o;
  return compare_build(a.build, b.build);
}

}  // namespace corvella::support
