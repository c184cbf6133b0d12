#pragma once
// When reports that a page's process is not answering add up to a hung page. An engine
// that only says "unresponsive" (again every few seconds while it stays so, and nothing
// when it answers again) is read here, so a page that is busy for a moment is left alone.
// Loop thread only.
#include <chrono>
#include <optional>

namespace corvella::platform {

class HangReports {
 public:
  using Clock = std::chrono::steady_clock;

  // Zero: the first report is enough.
  explicit HangReports(std::chrono::milliseconds limit) : limit_(limit) {}

  // A report at `now`. True once the reports have gone on for the limit, with no sign of
  // life and no gap longer than the limit between them; the count then starts afresh.
  bool report(Clock::time_point now);
  // The page answered (a committed load, a message from it): the reports start afresh.
  void alive() { since_.reset(); }

 private:
  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> since_;  // the first report of this run
  Clock::time_point last_{};                // the latest report
};

}  // namespace corvella::platform
