#include "support/rate_limit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

using namespace std::chrono_literals;
using Verdict = RateLimiter::Verdict;

// A clock the test moves by hand.
struct ManualClock {
  RateLimiter::Clock::time_point t{std::chrono::hours(1)};
  RateLimiter::Now now() {
    return [this] { return t; };
  }
};

constexpr RateLimiter::Options kHandOuts{5, 1000ms, 1000ms};

struct Step {
  int at_ms;  // time since the first request
  const char* key;
  Verdict expected;
};

void play(RateLimiter::Options options, const std::vector<Step>& steps) {
  ManualClock clock;
  const auto start = clock.t;
  RateLimiter limiter(options, clock.now());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock.t = start + std::chrono::milliseconds(steps[i].at_ms);
    EXPECT_EQ(limiter.take(steps[i].key), steps[i].expected)
        << "step " << i << ": " << steps[i].key << " at " << steps[i].at_ms << " ms";
  }
}

TEST(RateLimiter, BurstThenOnePerIntervalOfQuiet) {
  play(kHandOuts, {
                      {0, "a", Verdict::Allowed},
                      {0, "b", Verdict::Allowed},
                      {0, "c", Verdict::Allowed},
                      {0, "d", Verdict::Allowed},
                      {0, "e", Verdict::Allowed},
                      {0, "f", Verdict::Limited},
                      {999, "g", Verdict::Limited},   // not a whole interval since the last refusal
                      {1998, "h", Verdict::Limited},  // nor now: the refusal at 999 restarted the wait
                      {2998, "i", Verdict::Allowed},  // a quiet interval: one more
                      {2998, "j", Verdict::Limited},
                      {4498, "k", Verdict::Allowed},  // 1.5 intervals: one spent, half kept
                      {4998, "l", Verdict::Allowed},
                      {4998, "m", Verdict::Limited},
                  });
}

TEST(RateLimiter, AFloodOfAnyLengthGetsOnlyTheBurst) {
  // One request every 2 ms for ten seconds, then a pause.
  ManualClock clock;
  RateLimiter limiter(kHandOuts, clock.now());
  int allowed = 0;
  for (int i = 0; i < 5000; ++i, clock.t += 2ms)
    if (limiter.take("u" + std::to_string(i)) == Verdict::Allowed) ++allowed;
  EXPECT_EQ(allowed, 5);
  clock.t += 1000ms;
  EXPECT_EQ(limiter.take("after"), Verdict::Allowed);
}

TEST(RateLimiter, RefillNeverExceedsTheBurst) {
  std::vector<Step> steps;
  // A long quiet spell gives back the burst, not more.
  for (int i = 0; i < 5; ++i) steps.push_back({3600'000, "x", Verdict::Allowed});
  steps.push_back({3600'000, "x", Verdict::Limited});
  play({5, 1000ms, 0ms}, steps);
}

TEST(RateLimiter, IdenticalRequestsWithinTheWindowAreCoalesced) {
  play(kHandOuts, {
                      {0, "https://a/", Verdict::Allowed},
                      {10, "https://a/", Verdict::Coalesced},  // costs nothing
                      {999, "https://a/", Verdict::Coalesced},
                      {1000, "https://a/", Verdict::Allowed},  // the window has passed
                      {1001, "https://A/", Verdict::Allowed},  // keys are exact
                      {1002, "https://a/#x", Verdict::Allowed},
                  });
}

TEST(RateLimiter, CoalescedRequestsDoNotSpendTheBurst) {
  std::vector<Step> steps;
  for (int i = 0; i < 500; ++i) steps.push_back({i, "same", i == 0 ? Verdict::Allowed : Verdict::Coalesced});
  for (const char* key : {"b", "c", "d", "e"}) steps.push_back({600, key, Verdict::Allowed});
  steps.push_back({600, "f", Verdict::Limited});
  play(kHandOuts, steps);
}

TEST(RateLimiter, LimitedRequestsAreNotRememberedForCoalescing) {
  play(kHandOuts, {
                      {0, "1", Verdict::Allowed},
                      {0, "2", Verdict::Allowed},
                      {0, "3", Verdict::Allowed},
                      {0, "4", Verdict::Allowed},
                      {0, "5", Verdict::Allowed},
                      {0, "6", Verdict::Limited},
                      {1000, "6", Verdict::Allowed},  // refused before, so not a duplicate now
                  });
}

TEST(RateLimiter, HumanSpeedIsNeverLimited) {
  // A click a second for a minute, then bursts of five quick clicks a few seconds apart,
  // each on another link.
  ManualClock clock;
  RateLimiter limiter(kHandOuts, clock.now());
  int n = 0;
  for (int i = 0; i < 60; ++i, clock.t += 1000ms)
    EXPECT_EQ(limiter.take("link-" + std::to_string(n++)), Verdict::Allowed) << n;
  for (int burst = 0; burst < 10; ++burst, clock.t += 5s)
    for (int i = 0; i < 5; ++i, clock.t += 150ms)
      EXPECT_EQ(limiter.take("link-" + std::to_string(n++)), Verdict::Allowed) << n;
}

TEST(RateLimiter, ClockGoingBackwardsGivesNothing) {
  ManualClock clock;
  RateLimiter limiter({1, 1000ms, 0ms}, clock.now());
  EXPECT_EQ(limiter.take(), Verdict::Allowed);
  clock.t -= 10s;
  EXPECT_EQ(limiter.take(), Verdict::Limited);
}

}  // namespace
}  // namespace corvella::support
