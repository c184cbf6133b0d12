#include "support/rate_limit.hpp"

#include <algorithm>

namespace corvella::support {

RateLimiter::RateLimiter(Options options, Now now) : options_(options), now_(std::move(now)), tokens_(options.burst) {}

RateLimiter::Verdict RateLimiter::take(std::string_view key) {
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  if (!started_) {
    started_ = true;
    last_refill_ = now;
  }
  // Refill for the time that passed, never above the burst.
  if (now > last_refill_ && options_.refill_every.count() > 0) {
    const double gained =
        std::chrono::duration<double, std::milli>(now - last_refill_).count() / double(options_.refill_every.count());
    tokens_ = std::min(options_.burst, tokens_ + gained);
    last_refill_ = now;
  }

  const bool coalescing = options_.coalesce_within.count() > 0;
  if (coalescing) {
    std::erase_if(recent_, [&](const auto& entry) { return now - entry.second >= options_.coalesce_within; });
    if (recent_.find(key) != recent_.end()) return Verdict::Coalesced;
  }
  if (tokens_ < 1.0) {
    // A refused request restarts the wait for the next slot: a page that keeps asking
    // gets nothing more until it pauses, however long its flood lasts.
    if (options_.refusal_restarts_wait) tokens_ = 0;
    return Verdict::Limited;
  }
  tokens_ -= 1.0;
  if (coalescing) recent_.insert_or_assign(std::string(key), now);
  return Verdict::Allowed;
}

}  // namespace corvella::support
