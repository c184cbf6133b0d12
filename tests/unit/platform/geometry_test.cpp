// Where a window may open: the size fitted to a work area, the title-area rule and the
// placement of a first and of a saved window.
#include <gtest/gtest.h>

#include <vector>

#include "platform/geometry.hpp"

namespace corvella::platform {
namespace {

// 1366×768 with a 40 px taskbar, and a second monitor at 150% to its right.
const Monitor kLaptop{"primary", {1366, 768}, {0, 0}, 1.0, {0, 0, 1366, 728}};
// Begins at x 1366, where the laptop ends, and 100 px higher. Its work area spans x 1366 to 3286
// and y -100 to 932.
const Monitor kScaled{"scaled", {1920, 1080}, {1366, -100}, 1.5, {1366, -100, 1920, 1032}};
// The work area is left empty, so the title rule has to fall back to the monitor's own bounds, x
// -800 to 0 and y 0 to 600.
const Monitor kNoWorkArea{"bare", {800, 600}, {-800, 0}, 1.0, {}};

// Rectangles are compared as text, so a mismatch prints as "3,0 1360x728".
std::string text(const PhysicalRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST(Geometry, FitSizeShrinksToTheAreaButNeverBelowTheMinimumOrAboveTheToolkitLimit) {
  struct Case {
    const char* name;
    PhysicalSize size;
    PhysicalRect area;
    PhysicalSize min;
    PhysicalSize expected;
  };
  // The minimum is applied after the area and the toolkit limit after both: 1360x900 in an area of
  // 800x600 is cut to 800x600, then raised to 940x640, larger than the area. An empty area cuts
  // nothing.
  const Case cases[] = {
      {"fits already", {1280, 700}, {0, 0, 1366, 728}, {}, {1280, 700}},
      {"too wide and too tall", {2040, 1350}, {0, 0, 1920, 1032}, {}, {1920, 1032}},
      {"the minimum wins over a small area", {1360, 900}, {0, 0, 800, 600}, {940, 640}, {940, 640}},
      {"the minimum within the area only grows", {500, 300}, {0, 0, 1920, 1080}, {940, 640}, {940, 640}},
      {"40,000 px without an area: the toolkit limit", {40000, 40000}, {}, {}, {kMaxWindowSide, kMaxWindowSide}},
      {"a minimum past the toolkit limit", {10, 10}, {}, {50000, 50000}, {kMaxWindowSide, kMaxWindowSide}},
      {"zero is one", {0, 0}, {0, 0, 1366, 728}, {}, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_size(c.size, c.area, c.min), c.expected) << c.name;
}

TEST(Geometry, TheTitleAreaMustLieOnAMonitorsWorkArea) {
  struct Case {
    const char* name;
    PhysicalRect window;
    std::vector<Monitor> monitors;
    // An index into monitors, or nullopt when too little of the title area can be reached.
    std::optional<std::size_t> expected;
  };
  const std::vector<Monitor> two{kLaptop, kScaled};
  // The width needed is 100 px times the monitor's scale. From x -900 a 1000 px window reaches x
  // 100, which is enough; from -901 it shows 99. The window at x 1000 has 366 px on the first
  // monitor and 634 on the second, so index 1 wins. In the last row 2147483000 + 4000 passes the
  // signed 32-bit maximum, so the right edge must not be summed in that type.
  const Case cases[] = {
      {"inside", {100, 50, 1000, 600}, two, 0},
      {"the top edge at the work area's top", {0, 0, 1366, 728}, two, 0},
      {"the top 1 px above the monitor", {100, -1, 1000, 600}, two, std::nullopt},
      {"only the bottom-right corner on the monitor", {-990, -590, 1000, 600}, two, std::nullopt},
      {"the top edge in the taskbar", {100, 700, 1000, 600}, two, std::nullopt},
      {"the top edge 50 px above the taskbar", {100, 678, 1000, 600}, two, 0},
      {"100 px of the top edge on the left monitor", {-900, 10, 1000, 600}, two, 0},
      {"99 px of the top edge on the left monitor", {-901, 10, 1000, 600}, two, std::nullopt},
      {"a scaled monitor needs 150 px", {1366 + 1920 - 149, 0, 1000, 600}, two, std::nullopt},
      {"a scaled monitor with 150 px", {1366 + 1920 - 150, 0, 1000, 600}, two, 1},
      {"spanning two: the monitor with more of the title", {1000, 20, 1000, 600}, two, 1},
      {"a window narrower than 100 px needs all of its width", {1300, 20, 60, 40}, two, 0},
      {"without a work area the whole monitor counts", {-700, 0, 400, 300}, {kNoWorkArea}, 0},
      {"no monitor", {0, 0, 100, 100}, {}, std::nullopt},
      {"far out at the edge of the coordinates", {2147483000, 2147483000, 4000, 4000}, two, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_monitor(c.window, c.monitors), c.expected) << c.name;
}

TEST(Geometry, ANewWindowShrinksToTheWorkAreaAndIsCentredInIt) {
  struct Case {
    const char* name;
    PhysicalRect work;
    PhysicalSize size, min;
    PhysicalRect expected;
  };
  // Half of the space left goes on either side: (1366 - 1360) / 2 = 3. With the minimum wider than
  // the area, (800 - 940) / 2 would give -70, so the offset stops at 0 and the window starts at
  // the area's corner, 10,30. Sizes and minimum come in physical pixels, as no scale is passed.
  const Case cases[] = {
      {"1366×768: shrunk to the height, centred across", {0, 0, 1366, 728}, {1360, 900}, {940, 640}, {3, 0, 1360, 728}},
      {"1920×1080 at 150%", {0, 0, 1920, 1032}, {2040, 1350}, {1410, 960}, {0, 0, 1920, 1032}},
      {"a large screen: as asked, centred", {0, 0, 2560, 1400}, {1360, 900}, {940, 640}, {600, 250, 1360, 900}},
      {"a work area below the minimum: the top-left corner stays in it",
       {10, 30, 800, 600},
       {1360, 900},
       {940, 640},
       {10, 30, 940, 640}},
      {"a work area off the origin", {-1920, 100, 1920, 1000}, {1000, 800}, {}, {-1460, 200, 1000, 800}},
  };
  for (const auto& c : cases) EXPECT_EQ(text(place_new_window(c.work, c.size, c.min)), text(c.expected)) << c.name;
}

TEST(Geometry, AWindowThatGrowsDownStaysWithinTheWorkAreaItFitted) {
  struct Case {
    const char* name;
    PhysicalRect window;
    std::uint32_t extra, min_height;
    PhysicalRect expected;
  };
  const PhysicalRect work{0, 0, 1366, 728};
  // Moving up comes before shortening. A window at y 10 and 718 high ends at 728; 30 more is 30
  // too many, but there are only 10 px above, so it moves to 0 and its height is cut from 748 to
  // 728. The last two windows did not lie within the area to begin with, so they keep their y and
  // just gain the 30 px.
  const Case cases[] = {
      {"room below: grows", {3, 100, 1360, 500}, 30, 0, {3, 100, 1360, 530}},
      {"at the bottom with room above: moved up", {3, 200, 1360, 528}, 30, 0, {3, 170, 1360, 558}},
      {"as tall as the area: shortened", {3, 0, 1360, 728}, 30, 0, {3, 0, 1360, 728}},
      {"some room above: moved up, then shortened", {3, 10, 1360, 718}, 30, 0, {3, 0, 1360, 728}},
      {"never below the minimum", {3, 0, 1360, 728}, 30, 740, {3, 0, 1360, 740}},
      {"already past the bottom: just grows", {3, 600, 1360, 500}, 30, 0, {3, 600, 1360, 530}},
      {"above the area's top: just grows", {3, -20, 1360, 500}, 30, 0, {3, -20, 1360, 530}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(grow_down_within(work, c.window, c.extra, c.min_height)), text(c.expected)) << c.name;
}

TEST(Geometry, ASavedWindowKeepsItsPlaceWhenItsTitleIsReachableElseIsCentredOnThePrimary) {
  struct Case {
    const char* name;
    PhysicalRect saved;
    std::vector<Monitor> monitors;
    // Also an index into monitors; it matters once the saved title is out of reach.
    std::optional<std::size_t> primary;
    PhysicalRect expected;
    Placement::Where where;
  };
  const std::vector<Monitor> two{kLaptop, kScaled};
  using W = Placement::Where;
  // A kept window is fitted in size but not moved: at x 1500 and 1920 wide it may run past the
  // scaled monitor's right edge at 3286. A centred one counts from the primary's work area: on the
  // second monitor x is 1366 + (1920 - 800) / 2 = 1926 and y is -100 + (1032 - 600) / 2 = 116.
  // With no monitors the saved x and y come back unchanged.
  const Case cases[] = {
      {"reachable: kept", {100, 50, 1000, 600}, two, 0, {100, 50, 1000, 600}, W::Saved},
      {"reachable but taller than the work area: height clamped",
       {100, 0, 1000, 900},
       two,
       0,
       {100, 0, 1000, 728},
       W::Saved},
      {"40,000 px on the scaled monitor", {1500, 0, 40000, 40000}, two, 0, {1500, 0, 1920, 1032}, W::Saved},
      {"off every monitor: centred on the primary", {5000, 5000, 800, 600}, two, 0, {283, 64, 800, 600}, W::Centred},
      {"off every monitor, the primary is the second",
       {5000, 5000, 800, 600},
       two,
       1,
       {1926, 116, 800, 600},
       W::Centred},
      {"title above the screen, too large: fitted and centred",
       {0, -66, 1360, 919},
       two,
       0,
       {3, 0, 1360, 728},
       W::Centred},
      {"no monitor known: place not set, toolkit limit",
       {1, 2, 40000, 500},
       {},
       std::nullopt,
       {1, 2, kMaxWindowSide, 500},
       W::Unknown},
  };
  for (const auto& c : cases) {
    const Placement p = place_saved_window(c.saved, c.monitors, c.primary);
    EXPECT_EQ(text(p.rect), text(c.expected)) << c.name;
    // Checked apart from the rectangle, because with Unknown the x and y are still filled in and
    // only this value tells that they were not checked against a monitor.
    EXPECT_EQ(p.where, c.where) << c.name;
  }
}

}  // namespace
}  // namespace corvella::platform
