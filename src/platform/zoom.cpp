/*
 * Maps keys and wheel turns to zoom commands, and picks factors from kZoomLevels. A command goes
 * to next_zoom along with the current factor, as nothing is stored here. Stepping relies on the
 * levels being in ascending order.
 */
#include "platform/zoom.hpp"

#include <cmath>

namespace corvella::platform {
namespace {

// Two factors this close are the same level (0.67 stands for two thirds).
constexpr double kSame = 0.005;

}  // namespace

std::optional<ZoomCommand> zoom_command_for_key(char32_t typed, bool ctrl, bool alt, bool super) {
  if (!ctrl || alt || super) return std::nullopt;
  switch (typed) {
    case U'=':
    case U'+': return ZoomCommand::In;
    case U'-':
    case U'_': return ZoomCommand::Out;  // Ctrl+Shift+- on layouts where Shift gives "_"
    case U'0': return ZoomCommand::Reset;
    default: return std::nullopt;
  }
}

std::optional<ZoomCommand> zoom_command_for_wheel(double delta_y, bool ctrl) {
  // NaN compares false with everything, so unchecked it would come out as Out below.
  if (!ctrl || delta_y == 0 || std::isnan(delta_y)) return std::nullopt;
  return delta_y < 0 ? ZoomCommand::In : ZoomCommand::Out;
}

double next_zoom(double current, ZoomCommand command) {
  if (command == ZoomCommand::Reset || !std::isfinite(current)) return kDefaultZoomLevel;
  if (command == ZoomCommand::In) {
    // From 0.6667, a 0.67 level is not above 0.6717, so it is passed over instead of giving a step
    // too small to see.
    for (double level : kZoomLevels)
      if (level > current + kSame) return level;
    return kZoomLevels.back();
  }
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
    if (*it < current - kSame) return *it;
  return kZoomLevels.front();
}

double nearest_zoom_level(double factor) {
  if (!std::isfinite(factor)) return kDefaultZoomLevel;
  double best = kZoomLevels.front();
  // On a tie the strict comparison keeps the earlier level.
  for (double level : kZoomLevels)
    if (std::abs(level - factor) < std::abs(best - factor)) best = level;
  return best;
}

}  // namespace corvella::platform
