#pragma once
// Plain value types shared by the platform interfaces. No toolkit types here.
#include <cstdint>
#include <string>

namespace corvella::platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct LogicalSize {
  double width = 0, height = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool empty() const { return width == 0 || height == 0; }
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

enum class Theme { Light, Dark };

// What a program's launcher gave it to bring a window forward with: an xdg-activation
// token (Wayland, `XDG_ACTIVATION_TOKEN`) and a startup-notification id (X11,
// `DESKTOP_STARTUP_ID`). Either may be empty.
struct LaunchActivation {
  std::string xdg_activation_token;
  std::string startup_id;
  bool empty() const { return xdg_activation_token.empty() && startup_id.empty(); }
  friend bool operator==(const LaunchActivation&, const LaunchActivation&) = default;
};

struct Monitor {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
  // What panels, docks and the taskbar leave free; empty when the backend cannot tell.
  PhysicalRect work_area;

  PhysicalRect bounds() const { return {position.x, position.y, size.width, size.height}; }
  PhysicalRect usable_area() const { return work_area.empty() ? bounds() : work_area; }
};

}  // namespace corvella::platform
