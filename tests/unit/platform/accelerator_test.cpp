// The one accelerator parser and the one table of standard menu entries.
#include "platform/accelerator.hpp"

#include <gtest/gtest.h>

#include <set>

#include "accelerator_cases.hpp"
#include "platform/menu.hpp"

namespace corvella {
namespace {

using namespace platform;

// Runs the shared table through the parser. For a refused text the message must match exactly; for
// one that binds, the modifiers and label are compared, so ctrl+r has to come back as Ctrl+R. The
// GDK and Windows key columns are not read here.
TEST(Accelerator, ParsesOrRefusesEachText) {
  for (const auto& c : testing::accelerator_cases()) {
    SCOPED_TRACE(c.text);
    const auto a = parse_accelerator(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->modifiers, c.modifiers);
    EXPECT_EQ(accelerator_label(*a), c.label);
    // The label reads back as the same accelerator.
    EXPECT_EQ(parse_accelerator(c.label), a);
  }
}

// Modifiers are written in upper case in the order CTRL, SHIFT, ALT, letters in lower case, and
// named keys by keysym name. So Ctrl+Shift+Alt+F24 gives CTRL+SHIFT+ALT+F24, and Ctrl+PageUp gives
// CTRL+Page_Up.
TEST(Accelerator, PortalTriggerInTheXdgShortcutsFormat) {
  struct Row {
    std::string_view text, trigger;
  };
  const Row rows[] = {
      {"Ctrl+Alt+N", "CTRL+ALT+n"},
      {"alt+ctrl+n", "CTRL+ALT+n"},  // one order, whatever the text's
      {"Shift+Ctrl+F5", "CTRL+SHIFT+F5"},
      {"Ctrl+Shift+Alt+F24", "CTRL+SHIFT+ALT+F24"},
      {"CmdOrCtrl+Shift+0", "CTRL+SHIFT+0"},
      {"F1", "F1"},
      {"Alt+Space", "ALT+space"},
      {"Ctrl+Tab", "CTRL+Tab"},
      {"Ctrl+Enter", "CTRL+Return"},
      {"Ctrl+Escape", "CTRL+Escape"},
      {"Ctrl+Backspace", "CTRL+BackSpace"},
      {"Ctrl+Delete", "CTRL+Delete"},
      {"Ctrl+Insert", "CTRL+Insert"},
      {"Ctrl+Home", "CTRL+Home"},
      {"Ctrl+End", "CTRL+End"},
      {"Ctrl+PageUp", "CTRL+Page_Up"},
      {"Ctrl+PageDown", "CTRL+Page_Down"},
      {"Alt+Up", "ALT+Up"},
      {"Alt+Down", "ALT+Down"},
      {"Alt+Left", "ALT+Left"},
      {"Alt+Right", "ALT+Right"},
      {"Ctrl+Plus", "CTRL+plus"},
      {"Ctrl+Minus", "CTRL+minus"},
  };
  // Collects the key of each row for the last loop, which fails for any entry of kNamedKeys that
  // no row uses. A newly named key therefore needs a row here.
  std::set<std::uint16_t> keys;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto a = parse_accelerator(row.text);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(portal_trigger(*a), row.trigger);
    keys.insert(a->key);
  }
  // Every named key has its keysym name here.
  for (const auto& named : kNamedKeys) EXPECT_TRUE(keys.contains(std::uint16_t(named.key))) << named.name;
}

TEST(StandardEntries, OneRowPerActionWithItsLabelShortcutAndBehaviour) {
  using B = StandardBehaviour;
  struct Row {
    StandardAction action;
    std::string_view label, accelerator;
    B on_linux, on_windows;
  };
  const std::vector<Row> expected{
      {StandardAction::Quit, "&Exit", "", B::Exit, B::Exit},
      {StandardAction::Undo, "Undo", "Ctrl+Z", B::EditingCommand, B::SendShortcut},
      {StandardAction::Redo, "Redo", "Ctrl+Y", B::EditingCommand, B::SendShortcut},
      {StandardAction::Cut, "Cu&t", "Ctrl+X", B::EditingCommand, B::SendShortcut},
      {StandardAction::Copy, "&Copy", "Ctrl+C", B::EditingCommand, B::SendShortcut},
      {StandardAction::Paste, "&Paste", "Ctrl+V", B::EditingCommand, B::SendShortcut},
      {StandardAction::SelectAll, "Select &All", "Ctrl+A", B::EditingCommand, B::SendShortcut},
      {StandardAction::Fullscreen, "Toggle Full Screen", "", B::ToggleFullscreen, B::NoAction},
  };
  // Equal sizes, a match for each expected action and no repeats in `seen` together show that each
  // action has exactly one row. A new action needs a row in both tables.
  ASSERT_EQ(standard_entries().size(), expected.size());
  std::set<StandardAction> seen;
  for (const auto& row : expected) {
    SCOPED_TRACE(display_label(row.label));
    const auto& e = standard_entry(row.action);
    EXPECT_EQ(e.action, row.action);
    EXPECT_TRUE(seen.insert(e.action).second);
    EXPECT_EQ(e.label, row.label);
    EXPECT_EQ(e.accelerator, row.accelerator);
    EXPECT_EQ(e.on_linux, row.on_linux);
    EXPECT_EQ(e.on_windows, row.on_windows);
    // Both sides must agree: Undo is an editing command on Linux and must name its command, while
    // Quit is not and must leave it empty.
    EXPECT_EQ(e.on_linux == B::EditingCommand, !e.editing_command.empty());
    // A shortcut a backend shows or sends is one the parser binds, in its canonical form.
    if (!e.accelerator.empty()) {
      auto a = parse_accelerator(e.accelerator);
      ASSERT_TRUE(a) << a.error().message;
      EXPECT_EQ(accelerator_label(*a), e.accelerator);
    }
  }
  // An action without a row does nothing (it never borrows another row).
  const auto& missing = standard_entry(StandardAction(99));
  // 99 matches no row above, yet the lookup returns a reference, so it needs a real fallback entry
  // that does nothing on either platform.
  EXPECT_EQ(missing.on_linux, B::NoAction);
  EXPECT_EQ(missing.on_windows, B::NoAction);
}

TEST(MenuAccelerators, TheFirstUnbindableOneAnywhereInTheTreeIsTheError) {
  const std::vector<MenuItem> good{MenuItem::submenu(
      "View", {MenuItem::plain("reload", "Reload", "CmdOrCtrl+R"), MenuItem::standard(StandardAction::Fullscreen)})};
  // The Fullscreen entry has no accelerator and must still pass, although parse_accelerator()
  // refuses an empty text with a no key error. The check has to skip such entries.
  EXPECT_TRUE(check_menu_accelerators(good));
  // Two entries are bad: Hyper+B inside View, More, and Ctrl+ directly under View. The walk must
  // finish a submenu before moving to its next sibling, which reaches Hyper+B first. Going level
  // by level would report the missing key of Ctrl+ instead.
  const std::vector<MenuItem> bad{
      MenuItem::submenu("File", {MenuItem::plain("a", "A", "Ctrl+A")}),
      MenuItem::submenu("View", {MenuItem::submenu("More", {MenuItem::plain("b", "B", "Hyper+B")}),
                                 MenuItem::plain("c", "C", "Ctrl+")})};
  const auto r = check_menu_accelerators(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot bind the accelerator \"Hyper+B\": unknown modifier \"Hyper\"");
}

}  // namespace
}  // namespace corvella
