// Page zoom: the shortcuts and the levels they step through.
#include "platform/zoom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvella::platform {
namespace {

using Z = ZoomCommand;

// Checks how key presses and wheel movement become zoom commands, and how a command moves a factor
// along kZoomLevels. The two halves are separate functions: an input event gives In, Out, Reset or
// nothing, and next_zoom turns the current factor and a command into the next factor. Factors
// between levels, out of range or not finite are covered as well, because the answer must still be
// a level.
TEST(Zoom, Shortcuts) {
  struct Case {
    char32_t typed;
    bool ctrl, alt, super;
    std::optional<Z> command;
  };
  // Ctrl has to be held without Alt or Super. Shift is not passed in, so both characters of a key,
  // such as = and +, have to be listed.
  const Case cases[] = {
      {U'=', true, false, false, Z::In},         {U'+', true, false, false, Z::In},  // Ctrl++ (Shift, keypad)
      {U'-', true, false, false, Z::Out},        {U'_', true, false, false, Z::Out},
      {U'0', true, false, false, Z::Reset},      {U'=', false, false, false, std::nullopt},  // typing "="
      {U'+', false, false, false, std::nullopt}, {U'0', false, false, false, std::nullopt},
      {U'=', true, true, false, std::nullopt},   {U'-', true, false, true, std::nullopt},
      {U'9', true, false, false, std::nullopt},  {U'r', true, false, false, std::nullopt},
      {U'\0', true, false, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zoom_command_for_key(c.typed, c.ctrl, c.alt, c.super), c.command)
        << std::uint32_t(c.typed) << " ctrl=" << c.ctrl << " alt=" << c.alt << " super=" << c.super;
}

TEST(Zoom, Wheel) {
  // The sign alone decides, so -0.25 counts as much as -1; zero and NaN have no direction and give
  // no command.
  EXPECT_EQ(zoom_command_for_wheel(-1, true), Z::In);
  EXPECT_EQ(zoom_command_for_wheel(-0.25, true), Z::In);  // smooth scrolling
  EXPECT_EQ(zoom_command_for_wheel(1, true), Z::Out);
  EXPECT_EQ(zoom_command_for_wheel(0, true), std::nullopt);  // sideways
  EXPECT_EQ(zoom_command_for_wheel(-1, false), std::nullopt);
  EXPECT_EQ(zoom_command_for_wheel(std::nan(""), true), std::nullopt);
}

TEST(Zoom, StepsThroughTheLevels) {
  // Up from the bottom and down from the top, every level on the way.
  std::vector<double> up{0.5}, down{3.0};
  // Twelve steps lead from 0.5 to 3.0; the other eight push against the end and must stay there.
  for (int i = 0; i < 20; ++i) up.push_back(next_zoom(up.back(), Z::In));
  for (int i = 0; i < 20; ++i) down.push_back(next_zoom(down.back(), Z::Out));
  const std::vector<double> levels(kZoomLevels.begin(), kZoomLevels.end());
  EXPECT_EQ(std::vector<double>(up.begin(), up.begin() + 13), levels);
  EXPECT_EQ(up.back(), 3.0);  // held at 300%
  // down holds 21 values. Reversed, it starts with the eight repeats of 0.5; skipping them leaves
  // the 13 levels in ascending order.
  EXPECT_EQ(std::vector<double>(down.rbegin() + 8, down.rend()), levels);
  EXPECT_EQ(down.back(), 0.5);  // held at 50%
}

TEST(Zoom, NextLevelTable) {
  struct Case {
    double current;
    Z command;
    double next;
  };
  // A factor very close to a level counts as that level: 0.666667 going In gives 0.75, not 0.67.
  const Case cases[] = {
      {1.0, Z::In, 1.1},
      {1.0, Z::Out, 0.9},
      {1.1, Z::In, 1.25},
      {1.25, Z::In, 1.5},
      {0.67, Z::Out, 0.5},
      {0.666667, Z::In, 0.75},  // two thirds is the 67% level
      {2.5, Z::In, 3.0},
      {3.0, Z::In, 3.0},
      {0.5, Z::Out, 0.5},
      {1.2, Z::In, 1.25},
      {1.2, Z::Out, 1.1},  // between levels: the nearer one that way
      {5.0, Z::Out, 3.0},
      {0.1, Z::In, 0.5},  // out of range: back inside
      {2.0, Z::Reset, 1.0},
      {0.5, Z::Reset, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), Z::In, 1.0},
      {std::numeric_limits<double>::infinity(), Z::Out, 1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(next_zoom(c.current, c.command), c.next) << c.current << " " << int(c.command);
}

TEST(Zoom, NearestLevel) {
  const std::pair<double, double> cases[] = {
      {1.0, 1.0},
      {1.26, 1.25},
      {0.666, 0.67},
      {0.2, 0.5},
      {9.0, 3.0},
      {2.2, 2.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0},
      {-1.0, 0.5},
  };
  for (const auto& [factor, level] : cases) EXPECT_DOUBLE_EQ(nearest_zoom_level(factor), level) << factor;
}

}  // namespace
}  // namespace corvella::platform
