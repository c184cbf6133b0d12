/*
 * Computes window rectangles by plain arithmetic, one axis at a time, from the monitors and sizes
 * passed in. place_saved_window asks title_monitor for a monitor first and fits the size to its
 * work area; failing that it falls back to place_new_window, which fits before it centres. Edges
 * are summed in 64 bits, because a 32-bit position plus a 32-bit size can overflow.
 */
#include "platform/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace corvella::platform {
namespace {

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

std::uint32_t fit_side(std::uint32_t side, std::uint32_t area, std::uint32_t min) {
  if (area > 0) side = std::min(side, area);
  // The minimum is applied after the area and so wins over it: side 1200, area 800 and min 1000
  // give 1000.
  side = std::max(side, min);
  return std::clamp<std::uint32_t>(side, 1, kMaxWindowSide);
}

}  // namespace

PhysicalSize fit_size(PhysicalSize size, const PhysicalRect& area, PhysicalSize min) {
  return {fit_side(size.width, area.width, min.width), fit_side(size.height, area.height, min.height)};
}

PhysicalRect centre_in(const PhysicalRect& area, PhysicalSize size) {
  auto start = [](std::int32_t from, std::uint32_t room, std::uint32_t side) {
    return std::int32_t(from + std::max<std::int64_t>(0, (std::int64_t(room) - side) / 2));
  };
  return {start(area.x, area.width, size.width), start(area.y, area.height, size.height), size.width, size.height};
}

std::optional<std::size_t> title_monitor(const PhysicalRect& window, std::span<const Monitor> monitors) {
  std::optional<std::size_t> best;
  std::int64_t best_width = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    const PhysicalRect area = m.usable_area();
    const double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
    const std::int64_t need_w = std::min<std::int64_t>(window.width, std::llround(kTitleAreaWidth * scale));
    const std::int64_t need_h = std::min<std::int64_t>(window.height, std::llround(kTitleAreaHeight * scale));
    // With need_h at 0, the height test below would pass even for a monitor the window does not
    // touch vertically.
    if (need_w <= 0 || need_h <= 0) continue;
    const std::int64_t x = window.x, y = window.y;
    // Width counts the whole window, height just its top strip: at scale 2, a 900 by 600 window
    // needs 200 of its width and all 100 of the strip inside.
    const std::int64_t w = overlap(x, x + window.width, area.x, std::int64_t(area.x) + area.width);
    const std::int64_t h = overlap(y, y + need_h, area.y, std::int64_t(area.y) + area.height);
    // On equal widths the earlier monitor stays.
    if (w >= need_w && h >= need_h && w > best_width) {
      best = i;
      best_width = w;
    }
  }
  return best;
}

PhysicalRect place_new_window(const PhysicalRect& work_area, PhysicalSize size, PhysicalSize min) {
  return centre_in(work_area, fit_size(size, work_area, min));
}

PhysicalRect grow_down_within(const PhysicalRect& area, PhysicalRect window, std::uint32_t extra,
                              std::uint32_t min_height) {
  const std::int64_t area_top = area.y, area_bottom = area_top + area.height;
  const std::int64_t bottom = std::int64_t(window.y) + window.height;
  std::int64_t height = std::int64_t(window.height) + extra;
  if (area.height > 0 && window.y >= area_top && bottom <= area_bottom) {
    // For an area from 0 to 1000 and a window at 100, 800 high, 300 extra gives height 1100 and
    // over 200: it moves up 100 to the area's top, then loses the other 100 and ends 1000 high.
    // The check above keeps the clamp's upper bound from going negative.
    std::int64_t over = window.y + height - area_bottom;
    const std::int64_t up = std::clamp<std::int64_t>(over, 0, window.y - area_top);
    window.y = std::int32_t(window.y - up);
    over -= up;
    if (over > 0) height = std::max<std::int64_t>(height - over, min_height);
  }
  window.height = std::uint32_t(std::clamp<std::int64_t>(height, 1, kMaxWindowSide));
  return window;
}

Placement place_saved_window(const PhysicalRect& saved, std::span<const Monitor> monitors,
                             std::optional<std::size_t> primary, PhysicalSize min) {
  const PhysicalSize size{saved.width, saved.height};
  if (auto on = title_monitor(saved, monitors)) {
    const PhysicalSize fitted = fit_size(size, monitors[*on].usable_area(), min);
    return {{saved.x, saved.y, fitted.width, fitted.height}, Placement::Where::Saved};
  }
  if (monitors.empty()) {
    const PhysicalSize fitted = fit_size(size, {}, min);
    return {{saved.x, saved.y, fitted.width, fitted.height}, Placement::Where::Unknown};
  }
  // The list is not empty here, so index 0 is valid when primary is unset or out of range.
  const Monitor& target = monitors[primary && *primary < monitors.size() ? *primary : 0];
  return {place_new_window(target.usable_area(), size, min), Placement::Where::Centred};
}

}  // namespace corvella::platform
