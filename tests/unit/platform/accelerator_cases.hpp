#pragma once
// The accelerator texts every backend must agree on: what each parses to, how menus show
// it, and the key each backend binds (GDK keyval, Windows virtual-key code).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/application.hpp"
#include "platform/menu.hpp"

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

// A backend's menu takes every text of the table that binds and refuses every other with
// the parser's one error, wherever in the tree it sits; nothing is bound in its place.
inline void expect_menu_follows_the_table(platform::Application& app) {
  using platform::MenuItem;
  for (const auto& c : accelerator_cases()) {
    if (c.text.empty()) continue;  // an entry without a shortcut
    SCOPED_TRACE(std::string(c.text));
    const auto set =
        app.set_menu({MenuItem::submenu("View", {MenuItem::plain("reload", "Reload", std::string(c.text)),
                                                 MenuItem::standard(platform::StandardAction::Fullscreen)})},
                     [](std::string_view) {});
    if (c.error.empty()) {
      EXPECT_TRUE(set) << set.error().message;
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.error);
    }
  }
}

}  // namespace corvella::testing
