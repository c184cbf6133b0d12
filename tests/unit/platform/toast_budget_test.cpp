// The queue of toasts waiting for the notification service: bounded by count and bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/notifications.hpp"

namespace corvella::platform {
namespace {

// Offers 300 equal toasts per row to a ToastBudget, counts those admitted, then releases one and
// checks that exactly one more fits.
Toast toast_of(std::size_t body_bytes) { return Toast{"Corvella", "id", "title", std::string(body_bytes, 'b'), {}}; }

TEST(ToastBudget, BoundedByCountAndByBytesAndRoomComesBack) {
  struct Case {
    const char* name;
    std::size_t max_count, max_bytes;
    std::size_t body;  // of every toast
    std::size_t admitted;
  };
  const std::size_t one = ToastBudget::cost(toast_of(0));
  // In the second row the byte bound is ten times an empty toast's cost plus the 4096-byte body,
  // so ten fit exactly and the eleventh does not.
  const Case cases[] = {
      {"count first: small toasts", 3, 1 << 20, 0, 3},
      {"bytes first: large toasts", 1000, 10 * (one + 4096), 4096, 10},
      {"a toast larger than the whole budget", 1000, 1000, 2000, 0},
      {"300 toasts of 2 MiB under the default budget", ToastBudget::kMaxCount, ToastBudget::kMaxBytes, 2 << 20, 1},
  };
  for (const auto& c : cases) {
    ToastBudget budget(c.max_count, c.max_bytes);
    std::vector<Toast> queued;
    for (int i = 0; i < 300; ++i) {
      Toast t = toast_of(c.body);
      if (budget.admit(t)) queued.push_back(std::move(t));
    }
    EXPECT_EQ(queued.size(), c.admitted) << c.name;
    // The oversized row admits nothing and ends here: back() on an empty vector is undefined, and
    // there is no room to give back.
    if (queued.empty()) continue;
    // One shown: room for exactly one more.
    budget.release(queued.back());
    EXPECT_TRUE(budget.admit(toast_of(c.body))) << c.name;
    EXPECT_FALSE(budget.admit(toast_of(c.body))) << c.name;
  }
}

}  // namespace
}  // namespace corvella::platform
