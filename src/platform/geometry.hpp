#pragma once
// Where a window may open: one rule for the first placement and for a restored one, on
// every backend. Sizes here are outer sizes in physical pixels.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/types.hpp"

namespace corvella::platform {

// NOTE: X11 (and so GTK) refuses windows wider or taller than 32767 pixels.
inline constexpr std::uint32_t kMaxWindowSide = 32767;
// How much of a window's top edge must lie on one monitor's work area (logical pixels,
// capped at the window's own width and height) for its title area to be reachable.
inline constexpr double kTitleAreaWidth = 100;
inline constexpr double kTitleAreaHeight = 50;

// `size` shrunk to fit `area`, then grown back to `min` if it fell below it; never 0 and
// never above kMaxWindowSide. An empty area limits nothing.
PhysicalSize fit_size(PhysicalSize size, const PhysicalRect& area, PhysicalSize min = {});

// A rectangle of `size` centred in `area`; one larger than the area keeps its top-left
// corner in it, so its title area stays on screen.
PhysicalRect centre_in(const PhysicalRect& area, PhysicalSize size);

// The monitor whose work area holds the title area of `window` (the most of it when
// several do), or none: then the window would open with its title out of reach.
std::optional<std::size_t> title_monitor(const PhysicalRect& window, std::span<const Monitor> monitors);

// The first placement of a window: `size` shrunk to the work area (never below `min`)
// and centred in it.
PhysicalRect place_new_window(const PhysicalRect& work_area, PhysicalSize size, PhysicalSize min = {});

// `window` made `extra` pixels taller at its bottom (a menu strip added after it was
// placed). One that lay within `area` stays within it: moved up first, then shortened,
// never below `min_height`. One already reaching past the area's bottom just grows.
PhysicalRect grow_down_within(const PhysicalRect& area, PhysicalRect window, std::uint32_t extra,
                              std::uint32_t min_height = 0);

// Where a saved window goes back to: at its place if its title area is on a monitor,
// else centred on `primary`'s work area; in both cases its size fits that work area.
// With no monitor known only the toolkit's limit applies and the place is not to be set.
struct Placement {
  enum class Where { Saved, Centred, Unknown };
  PhysicalRect rect;
  Where where = Where::Saved;
};
Placement place_saved_window(const PhysicalRect& saved, std::span<const Monitor> monitors,
                             std::optional<std::size_t> primary, PhysicalSize min = {});

}  // namespace corvella::platform
