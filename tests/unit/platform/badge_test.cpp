// The badge label drawn where the system takes a picture rather than a number.
#include "platform/badge.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvella::platform {
namespace {

TEST(Badge, LabelsForCounts) {
  struct Case {
    std::optional<std::int64_t> count;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},  // cleared
      {0, std::nullopt},
      {-3, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {1, "1"},
      {42, "42"},
      {99, "99"},
      {100, "99+"},
      {std::numeric_limits<std::int64_t>::max(), "99+"},
  };
  for (const auto& c : cases) EXPECT_EQ(badge_label(c.count), c.label) << c.count.value_or(-999);
}

}  // namespace
}  // namespace corvella::platform
