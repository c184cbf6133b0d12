#pragma once
// The application badge as a short label, for systems that draw the badge themselves
// (the Windows taskbar takes an overlay icon, not a number).
#include <cstdint>
#include <optional>
#include <string>

namespace corvella::platform {

// The text drawn for a count: nothing (no badge) when the count is cleared or not above
// zero, as docks with numeric badges do; the digits up to 99; "99+" above, so the label
// stays legible at the taskbar's 16-pixel overlay size.
std::optional<std::string> badge_label(std::optional<std::int64_t> count);

}  // namespace corvella::platform
