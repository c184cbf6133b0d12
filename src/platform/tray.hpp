#pragma once
// The notification-area icon: pointer events in full, so every backend feeds the same
// event model, and a menu described as data.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/menu.hpp"
#include "platform/types.hpp"

namespace corvella::platform {

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class Phase { Press, Release };
  Kind kind = Kind::Click;
  std::string id;
  Button button = Button::Left;  // Click and DoubleClick
  Phase phase = Phase::Release;  // Click only
  PhysicalPosition position{};
  PhysicalPosition rect_position{};
  PhysicalSize rect_size{};
};

struct TrayOptions {
  std::string id;
  std::vector<std::uint8_t> icon_rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t icon_width = 0, icon_height = 0;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  MenuHandler on_menu;
  std::function<void(const TrayEvent&)> on_event;
  // The session's tray host came (true) or went (false) while the icon existed; loop
  // thread. Not called for the state found at start.
  std::function<void(bool present)> on_host_changed;
};

}  // namespace corvella::platform
