#pragma once
// The application badge on the taskbar: an overlay icon drawn with the count's label.
#include <windows.h>

#include <string_view>

#include "platform/win32/com.hpp"

namespace corvella::platform::win32 {

// A round red badge of `size` pixels with `label` (ASCII) in white, transparent outside
// the circle. Empty when GDI refuses.
OwnedIcon render_badge_icon(std::string_view label, int size);

}  // namespace corvella::platform::win32
