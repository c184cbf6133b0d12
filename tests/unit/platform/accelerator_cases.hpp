#pragma once
// The accelerator texts every backend must agree on: what each parses to, how menus show
// it, and the key each backend binds (GDK keyval, Windows virtual-key code).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/accelerator.hpp"

namespace corvella::testing {

struct AcceleratorCase {
  std::string_view text;
  std::string_view error;  // empty when it binds
  std::uint8_t modifiers = 0;
  std::string_view label;  // as menus show it
  unsigned gdk_keyval = 0;
  unsigned virtual_key = 0;
};

inline const std::vector<AcceleratorCase>& accelerator_cases() {
  using namespace platform;
  static const std::vector<AcceleratorCase> cases{
      {"CmdOrCtrl+R", "", kControl, "Ctrl+R", 0x072 /* r */, 0x52},
      {"Ctrl+Shift+F5", "", kControl | kShift, "Ctrl+Shift+F5", 0xffc2 /* F5 */, 0x74},
      // Names are matched without regard to case, as the Windows menu always did.
      {"ctrl+r", "", kControl, "Ctrl+R", 0x072, 0x52},
      {"Ctrl+Alt+N", "", kControl | kAlt, "Ctrl+Alt+N", 0x06e /* n */, 0x4e},
      {"CommandOrControl+Shift+0", "", kControl | kShift, "Ctrl+Shift+0", 0x030, 0x30},
      {"Alt+Space", "", kAlt, "Alt+Space", 0x020, 0x20},
      {"Ctrl+Plus", "", kControl, "Ctrl+Plus", 0x02b, 0xbb},
      {"F24", "", 0, "F24", 0xffd5, 0x87},
      {"Ctrl+Z", "", kControl, "Ctrl+Z", 0x07a, 0x5a},
      {"Hyper+R", "cannot bind the accelerator \"Hyper+R\": unknown modifier \"Hyper\""},
      {"Ctrl+F25", "cannot bind the accelerator \"Ctrl+F25\": unknown key \"F25\""},
      {"Ctrl+", "cannot bind the accelerator \"Ctrl+\": no key"},
      {"", "cannot bind the accelerator \"\": no key"},
      {"Ctrl++", "cannot bind the accelerator \"Ctrl++\": an empty part"},
      {"R+Ctrl", "cannot bind the accelerator \"R+Ctrl\": unknown modifier \"R\""},
      {"Ctrl+F0", "cannot bind the accelerator \"Ctrl+F0\": unknown key \"F0\""},
      {"Ctrl+é", "cannot bind the accelerator \"Ctrl+é\": unknown key \"é\""},
  };
  return cases;
}

}  // namespace corvella::testing
