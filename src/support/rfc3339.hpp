#pragma once
// RFC 3339 date-times (the internet profile of ISO 8601), e.g.
// "2026-03-01T12:30:05.25+01:00". The value keeps its local fields and its
// offset as written; nothing is converted to UTC.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::support {

struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;           // 1..12
  std::uint8_t day = 1;             // 1..days in month
  std::uint8_t hour = 0;            // 0..23
  std::uint8_t minute = 0;          // 0..59
  std::uint8_t second = 0;          // 0..59 (a leap second reads as 59.999999999)
  std::uint32_t nanosecond = 0;     // 0..999'999'999
  std::int32_t offset_seconds = 0;  // local time minus UTC; "Z" is 0

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// full-date "T" full-time: seconds required, an optional fraction of any length
// (digits past nanoseconds are truncated), zone "Z", "z" or +hh:mm / -hh:mm.
// "T" may also be "t" (RFC 3339 section 5.6). Calendar dates are checked (leap
// years included). A leap second ":60" is accepted only where it can occur, at
// 23:59:60 UTC, and is kept as 23:59:59.999999999 local time.
// Fails with "invalid RFC 3339 date-time `<text>`: <reason>".
Result<DateTime> parse_rfc3339(std::string_view text);

// The text a page sees for a release date: "YYYY-MM-DDTHH:MM:SS", then
// "." + the nine-digit fraction without trailing zeros when the nanoseconds are
// not zero, then "Z" for a zero offset or "+hh:mm"/"-hh:mm".
// Fails with "Failed to format date" when the year is outside 0..9999, the
// offset's hours exceed 23 or the offset has a seconds part.
Result<std::string> format_rfc3339(const DateTime& value);

}  // namespace corvella::support
