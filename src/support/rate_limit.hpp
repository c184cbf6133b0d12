#pragma once
// Bounds how often something a page can trigger may happen: a token bucket (a burst,
// refilled at a steady rate) with optional coalescing of identical requests. A refused
// request starts the wait for the next slot afresh, so a flood, however long, gets no
// more than the burst; a pause of one interval gives one more. The clock
// is injected so the rules can be checked without waiting. Thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace corvella::support {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  struct Options {
    double burst = 5;                              // requests allowed at once
    std::chrono::milliseconds refill_every{1000};  // one more allowed per interval
    std::chrono::milliseconds coalesce_within{0};  // 0: no coalescing
    // Whether a refused request restarts the wait (a flood gets nothing past the burst)
    // or a flood still gets the steady rate.
    bool refusal_restarts_wait = true;
  };

  enum class Verdict {
    Allowed,    // go ahead (a token was spent)
    Coalesced,  // the same key went ahead moments ago: treat this one as done
    Limited,    // over the limit: do not go ahead
  };

  explicit RateLimiter(Options options, Now now = &Clock::now);

  // Decides one request. `key` only matters when coalescing is on.
  Verdict take(std::string_view key = {});

 private:
  Options options_;
  Now now_;
  std::mutex mutex_;
  double tokens_;
  Clock::time_point last_refill_{};
  bool started_ = false;
  // Keys that went ahead recently, with when; pruned as they age out.
  std::map<std::string, Clock::time_point, std::less<>> recent_;
};

}  // namespace corvella::support
