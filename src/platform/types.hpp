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
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};

enum class Theme { Light, Dark };

struct Monitor {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
};

}  // namespace corvella::platform
