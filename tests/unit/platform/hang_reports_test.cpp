// When an engine's repeated "not answering" reports make a hung page: only once they have
// gone on for the limit, with no sign of life and no long silence between them.
#include "platform/hang_reports.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvella::platform {
namespace {

using namespace std::chrono_literals;

// A report at `at` seconds and whether it ends the page, or (report = false) a sign of life.
struct Event {
  double at;
  bool report = true;
  bool hung = false;
};

Event report(double at, bool hung = false) { return {at, true, hung}; }
Event alive(double at) { return {at, false}; }

TEST(HangReports, Table) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"a page busy for a moment", 15s, {report(0), report(3), report(6)}},
      {"reports every few seconds for the limit",
       15s,
       {report(0), report(3), report(6), report(9), report(12), report(15, true)}},
      {"the limit is reached between two reports", 15s, {report(0), report(10), report(20, true)}},
      {"then the count starts afresh", 15s, {report(0), report(15, true), report(18), report(30), report(33, true)}},
      {"a sign of life in between", 15s, {report(0), report(10), alive(12), report(14), report(20), report(29, true)}},
      {"a long silence is a new hang", 15s, {report(0), report(10), report(26), report(40), report(41, true)}},
      {"no limit: the first report", 0s, {report(0, true), report(1, true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HangReports reports(c.limit);
    for (const auto& e : c.events) {
      SCOPED_TRACE(e.at);
      const auto now = HangReports::Clock::time_point{} +
                       std::chrono::duration_cast<HangReports::Clock::duration>(std::chrono::duration<double>(e.at));
      if (!e.report) {
        reports.alive();
        continue;
      }
      EXPECT_EQ(reports.report(now), e.hung);
    }
  }
}

}  // namespace
}  // namespace corvella::platform
