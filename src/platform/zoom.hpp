#pragma once
// Page zoom as a desktop app offers it: Ctrl+= (or Ctrl++) and Ctrl+- step through the
// usual levels from 50% to 300%, Ctrl+0 goes back to 100%, Ctrl+wheel steps too. The
// backends recognise the gestures through these rules and apply the factor they give.
#include <array>
#include <optional>

namespace corvella::platform {

enum class ZoomCommand { In, Out, Reset };

inline constexpr std::array<double, 13> kZoomLevels{0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                    1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr double kDefaultZoomLevel = 1.0;

// The zoom command of a key press: `typed` is the character the key gives with the
// modifiers held (keypad keys included), so "+" on a layout's own key or with Shift
// counts the same as "=". Only Ctrl (no Alt, no Super) makes a zoom shortcut.
std::optional<ZoomCommand> zoom_command_for_key(char32_t typed, bool ctrl, bool alt, bool super);

// Ctrl with the wheel: away from the user (a negative delta, as GTK and the DOM report
// it) zooms in. Without Ctrl the wheel scrolls.
std::optional<ZoomCommand> zoom_command_for_wheel(double delta_y, bool ctrl);

// The level after `command`: the next level up or down from `current` (a factor between
// two levels goes to the nearer one in that direction), kept within 50%–300%.
double next_zoom(double current, ZoomCommand command);

// A factor from outside (a settings file, the engine) as a level: the nearest level;
// not a finite number: 100%.
double nearest_zoom_level(double factor);

}  // namespace corvella::platform
