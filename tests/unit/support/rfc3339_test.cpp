#include "support/rfc3339.hpp"

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

TEST(Rfc3339, ParsesFieldsAndKeepsTheOffset) {
  auto r = parse_rfc3339("2026-03-01T12:30:05.25+01:30");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (DateTime{2026, 3, 1, 12, 30, 5, 250'000'000, 5400}));
  auto z = parse_rfc3339("1999-12-31t23:59:59z");
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, (DateTime{1999, 12, 31, 23, 59, 59, 0, 0}));
  auto neg = parse_rfc3339("2024-02-29T00:00:00.123456789123-08:00");
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->nanosecond, 123'456'789u);  // digits past nanoseconds are dropped
  EXPECT_EQ(neg->offset_seconds, -8 * 3600);
}

TEST(Rfc3339, AcceptsALeapSecondOnlyAtTheEndOfAUtcDay) {
  auto utc = parse_rfc3339("2016-12-31T23:59:60Z");
  ASSERT_TRUE(utc) << utc.error().message;
  EXPECT_EQ(*utc, (DateTime{2016, 12, 31, 23, 59, 59, 999'999'999, 0}));
  EXPECT_TRUE(parse_rfc3339("2017-01-01T00:59:60+01:00"));
  EXPECT_TRUE(parse_rfc3339("2016-12-31T15:59:60-08:00"));
  EXPECT_FALSE(parse_rfc3339("2016-12-31T22:59:60Z"));
  EXPECT_FALSE(parse_rfc3339("2016-12-30T23:59:60Z"));
}

TEST(Rfc3339, RejectsMalformedText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-03-01T12:30Z", "expected a time as hh:mm:ss"},  // seconds are required
      {"2026-03-01 12:30:05Z", "expected \"T\" between date and time"},
      {"2026-03-01T12:30:05", "expected a zone: \"Z\" or +hh:mm / -hh:mm"},
      {"2026-03-01T12:30:05+0100", "expected a zone offset as hh:mm"},
      {"2026-03-01T12:30:05.Z", "expected digits after \".\""},
      {"2026-03-01T12:30:05Zjunk", "unexpected text after the zone"},
      {"2026-13-01T00:00:00Z", "month out of range"},
      {"2025-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2026-04-31T00:00:00Z", "day out of range"},
      {"2026-03-01T24:00:00Z", "hour out of range"},
      {"2026-03-01T23:60:00Z", "minute out of range"},
      {"2026-03-01T23:00:61Z", "second out of range"},
      {"2026-03-01T23:00:00+24:00", "offset hour out of range"},
      {"2026-03-01T23:00:00+01:60", "offset minute out of range"},
      {"26-03-01T23:00:00Z", "expected a date as YYYY-MM-DD"},
      {"", "expected a date as YYYY-MM-DD"},
  };
  for (const auto& [text, why] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, "invalid RFC 3339 date-time `" + std::string(text) + "`: " + std::string(why));
  }
}

TEST(Rfc3339, FormatsForPages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-03-01T12:30:05Z", "2026-03-01T12:30:05Z"},
      {"2026-03-01T12:30:05z", "2026-03-01T12:30:05Z"},
      {"2026-03-01T12:30:05+00:00", "2026-03-01T12:30:05Z"},  // a zero offset is "Z"
      {"2026-03-01T12:30:05-00:00", "2026-03-01T12:30:05Z"},
      {"2026-03-01T12:30:05.500+05:30", "2026-03-01T12:30:05.5+05:30"},  // trailing zeros go
      {"2026-03-01T12:30:05.000000001-09:15", "2026-03-01T12:30:05.000000001-09:15"},
      {"2026-03-01T12:30:05.000Z", "2026-03-01T12:30:05Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const auto& [in, out] : cases) {
    auto parsed = parse_rfc3339(in);
    ASSERT_TRUE(parsed) << in;
    auto text = format_rfc3339(*parsed);
    ASSERT_TRUE(text) << in;
    EXPECT_EQ(*text, out);
  }
}

TEST(Rfc3339, FormatFailsOutsideWhatTheTextCanHold) {
  const DateTime bad[] = {
      {10000, 1, 1, 0, 0, 0, 0, 0},         {-1, 1, 1, 0, 0, 0, 0, 0},           {2026, 1, 1, 0, 0, 0, 0, 24 * 3600},
      {2026, 1, 1, 0, 0, 0, 0, -24 * 3600}, {2026, 1, 1, 0, 0, 0, 0, 3600 + 30},  // an offset with seconds
  };
  for (const auto& d : bad) {
    auto r = format_rfc3339(d);
    ASSERT_FALSE(r) << d.year << " " << d.offset_seconds;
    EXPECT_EQ(r.error().message, "Failed to format date");
  }
  auto edge = format_rfc3339(DateTime{9999, 12, 31, 23, 59, 59, 0, -(23 * 3600 + 59 * 60)});
  ASSERT_TRUE(edge);
  EXPECT_EQ(*edge, "9999-12-31T23:59:59-23:59");
}

}  // namespace
}  // namespace corvella::support
