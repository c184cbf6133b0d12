/*
 * Turns date-time text into a DateTime and back, keeping the local fields and the offset as
 * separate values. Parsing runs a Scanner once from left to right over date, time, optional
 * fraction, zone and end of text. A leap second is judged last, because that depends on the
 * offset. Formatting checks the year and the offset, then builds the text from the fields as
 * given.
 */
#include "support/rfc3339.hpp"

#include <fmt/format.h>

namespace corvella::support {
namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1..12, since it indexes the table directly; callers check or wrap the month first.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Forward-only reader over text it does not own, so the characters must outlive it. A failed
// digits() or literal() leaves the position where it was.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Exactly n digits.
  bool digits(std::size_t n, int& out) {
    if (pos_ + n > text_.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    // Position and out change only after all n characters have passed.
    pos_ += n;
    out = v;
    return true;
  }
  bool literal(char a, char b = '\0') {
    if (pos_ < text_.size() && (text_[pos_] == a || (b != '\0' && text_[pos_] == b))) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool done() const { return pos_ == text_.size(); }
  // Gives '\0' at the end, which is no digit or sign, so a loop over peek() stops there.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  std::size_t pos() const { return pos_; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  const auto bad = [text](std::string_view why) {
    return fail(fmt::format("invalid RFC 3339 date-time `{}`: {}", text, why));
  };
  Scanner s(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!s.digits(4, year) || !s.literal('-') || !s.digits(2, month) || !s.literal('-') || !s.digits(2, day))
    return bad("expected a date as YYYY-MM-DD");
  if (month < 1 || month > 12) return bad("month out of range");
  // Must follow the month check, because days_in_month() uses the month as an index.
  if (day < 1 || day > days_in_month(year, month)) return bad("day out of range");
  if (!s.literal('T', 't')) return bad("expected \"T\" between date and time");
  if (!s.digits(2, hour) || !s.literal(':') || !s.digits(2, minute) || !s.literal(':') || !s.digits(2, second))
    return bad("expected a time as hh:mm:ss");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  // 60 passes for now; the leap second rule needs the zone, which is not read yet.
  if (second > 60) return bad("second out of range");

  std::uint32_t nanos = 0;
  if (s.literal('.')) {
    std::size_t count = 0;
    while (s.peek() >= '0' && s.peek() <= '9') {
      // Nine digits reach at most 999'999'999, which fits 32 bits; later digits are consumed but
      // dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
      ++count;
      s.advance();
    }
    if (count == 0) return bad("expected digits after \".\"");
    // Scales a short fraction: ".25" gives 25 with count 2, and seven more factors of ten make
    // 250'000'000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::int32_t offset = 0;
  if (!s.literal('Z', 'z')) {
    const char sign = s.peek();
    if (sign != '+' && sign != '-') return bad("expected a zone: \"Z\" or +hh:mm / -hh:mm");
    s.advance();
    int oh = 0, om = 0;
    if (!s.digits(2, oh) || !s.literal(':') || !s.digits(2, om)) return bad("expected a zone offset as hh:mm");
    if (oh > 23) return bad("offset hour out of range");
    if (om > 59) return bad("offset minute out of range");
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  }
  if (!s.done()) return bad("unexpected text after the zone");

  if (second == 60) {
    // A leap second is only ever inserted at 23:59:60 UTC, on the last day of a month.
    std::int64_t utc_minutes = static_cast<std::int64_t>(hour) * 60 + minute - offset / 60;
    std::int64_t day_shift = 0;
    // The offset is under 24 hours, so one day of correction is enough. 05:29:60+05:30 on 1
    // January gives 329 - 330 = -1, which becomes minute 1439 of 31 December and is accepted.
    if (utc_minutes < 0) {
      utc_minutes += 1440;
      day_shift = -1;
    } else if (utc_minutes >= 1440) {
      utc_minutes -= 1440;
      day_shift = 1;
    }
    int utc_day = day + static_cast<int>(day_shift);
    int utc_month = month;
    std::int64_t utc_year = year;
    if (utc_day < 1) {
      if (--utc_month < 1) {
        utc_month = 12;
        --utc_year;
      }
      utc_day = days_in_month(utc_year, utc_month);
    } else if (utc_day > days_in_month(utc_year, utc_month)) {
      utc_day = 1;
      if (++utc_month > 12) {
        utc_month = 1;
        ++utc_year;
      }
    }
    if (utc_minutes != 23 * 60 + 59 || utc_day != days_in_month(utc_year, utc_month))
      return bad("leap second outside 23:59:60 UTC at the end of a month");
    second = 59;
    nanos = 999'999'999;
  }

  DateTime dt;
  dt.year = year;
  dt.month = static_cast<std::uint8_t>(month);
  dt.day = static_cast<std::uint8_t>(day);
  dt.hour = static_cast<std::uint8_t>(hour);
  dt.minute = static_cast<std::uint8_t>(minute);
  dt.second = static_cast<std::uint8_t>(second);
  dt.nanosecond = nanos;
  dt.offset_seconds = offset;
  return dt;
}

Result<std::string> format_rfc3339(const DateTime& v) {
  const std::int32_t off = v.offset_seconds;
  // Widened before negating, so even the smallest 32-bit offset has a valid absolute value.
  const std::int64_t abs_off = off < 0 ? -static_cast<std::int64_t>(off) : off;
  if (v.year < 0 || v.year > 9999 || abs_off / 3600 > 23 || abs_off % 60 != 0) return fail("Failed to format date");
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.year, v.month, v.day, v.hour, v.minute, v.second);
  if (v.nanosecond != 0) {
    std::string frac = fmt::format("{:09}", v.nanosecond);
    // A non-zero value has a digit to stop at: 5000 becomes "000005000", then "000005".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (off == 0) {
    out += 'Z';
  } else {
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', abs_off / 3600, abs_off / 60 % 60);
  }
  return out;
}

}  // namespace corvella::support
