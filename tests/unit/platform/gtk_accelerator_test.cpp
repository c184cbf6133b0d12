// The GTK menus bind the keys of the shared accelerator table.
#include <gtest/gtest.h>

#include "accelerator_cases.hpp"
#include "platform/gtk/backend.hpp"

namespace corvella {
namespace {

// Takes each text the parser accepts on to its GDK key value and modifier mask, so the parser and
// the GTK binding are held to one table.
TEST(GtkAccelerator, BindsTheKeysOfTheSharedTable) {
  for (const auto& c : testing::accelerator_cases()) {
    SCOPED_TRACE(c.text);
    const auto a = platform::parse_accelerator(c.text);
    if (!c.error.empty()) {
      EXPECT_FALSE(a);
      continue;
    }
    ASSERT_TRUE(a);
    const auto g = platform::gtk::gdk_accelerator(*a);
    EXPECT_EQ(g.keyval, c.gdk_keyval);
    EXPECT_EQ((g.mods & GDK_CONTROL_MASK) != 0, a->has(platform::kControl));
    EXPECT_EQ((g.mods & GDK_SHIFT_MASK) != 0, a->has(platform::kShift));
    EXPECT_EQ((g.mods & GDK_MOD1_MASK) != 0, a->has(platform::kAlt));
    // Catches stray modifier bits, which the three checks above would let through.
    EXPECT_EQ(g.mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK), 0);
  }
}

// No window yet: the menu is checked before anything native is built.
TEST(GtkMenu, RefusesWhatTheTableRefusesWithTheOneError) {
  auto app = platform::make_application({});
  testing::expect_menu_follows_the_table(*app);
}

}  // namespace
}  // namespace corvella
