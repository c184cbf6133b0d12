// The application menu's tree as built and what its handler does with each identifier.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "fake_shell.hpp"
#include "shell/app_menu.hpp"
#include "shell/tray.hpp"

namespace corvella {
namespace {

using platform::MenuItem;
using platform::StandardAction;
using testing::FakeApplication;
using testing::FakeOs;
using Log = std::vector<std::string>;

using Shell = testing::FakeShell;

// Compares the built menu with a table of expected entries, then passes identifiers to the handler
// and watches what they cause. Effects show up in two logs: the fake application's for calls on
// the window, and FakeOs's for addresses opened outside. Checking both shows that an action did
// its own work and left the other side alone.
struct Entry {
  MenuItem::Kind kind;
  StandardAction action;  // Standard only
  const char* id;
  const char* label;
  const char* accelerator;
};

constexpr auto P = MenuItem::Kind::Plain;
constexpr auto S = MenuItem::Kind::Standard;
constexpr auto Sep = MenuItem::Kind::Separator;
// Doubles as a filler in rows that are not Standard, whose action is never compared.
constexpr auto Q = StandardAction::Quit;

TEST(AppMenu, Tree) {
  Shell s;
  auto menu = shell::build_app_menu(s.handle);
  ASSERT_TRUE(menu);
  struct Submenu {
    const char* label;
    std::vector<Entry> entries;
  };
  // An empty label means the item itself carries none, as with Undo. The Reload row reads: plain
  // item, filler action, identifier "reload", its label and its shortcut.
  const std::vector<Submenu> want = {
      {"File", {{S, Q, "", "Quit Corvella", ""}}},
      {"Edit",
       {{S, StandardAction::Undo, "", "", ""},
        {S, StandardAction::Redo, "", "", ""},
        {Sep, Q, "", "", ""},
        {S, StandardAction::Cut, "", "", ""},
        {S, StandardAction::Copy, "", "", ""},
        {S, StandardAction::Paste, "", "", ""},
        {S, StandardAction::SelectAll, "", "", ""}}},
      {"View",
       {{P, Q, "reload", "Reload", "CmdOrCtrl+R"}, {S, StandardAction::Fullscreen, "", "Toggle Fullscreen", ""}}},
      {"Help", {{P, Q, "help", "Corvella Help", ""}}},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the same position; the
  // same goes for the children below.
  ASSERT_EQ(menu->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& sub = (*menu)[i];
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(sub.kind, MenuItem::Kind::Submenu);
    EXPECT_EQ(sub.label, want[i].label);
    EXPECT_TRUE(sub.enabled);
    EXPECT_TRUE(sub.id.empty());
    ASSERT_EQ(sub.children.size(), want[i].entries.size());
    for (std::size_t j = 0; j < sub.children.size(); ++j) {
      const auto& got = sub.children[j];
      const auto& e = want[i].entries[j];
      SCOPED_TRACE(j);
      EXPECT_EQ(got.kind, e.kind);
      if (e.kind == S) {
        EXPECT_EQ(got.action, e.action);
      }
      EXPECT_EQ(got.id, e.id);
      EXPECT_EQ(got.label, e.label);
      EXPECT_EQ(got.accelerator, e.accelerator);
      EXPECT_TRUE(got.enabled);
      EXPECT_TRUE(got.children.empty());
    }
  }
}

TEST(AppMenu, IdentifiersDoNotOverlapTheTrayMenu) {
  Shell s;
  std::set<std::string> app_ids, tray_ids;
  const auto menu = shell::build_app_menu(s.handle);
  ASSERT_TRUE(menu);
  // One level down is enough, because the Tree test shows that entries have no children. Only
  // plain items are collected, as the others carry no identifier.
  for (const auto& sub : *menu)
    for (const auto& item : sub.children)
      if (item.kind == P) app_ids.insert(item.id);
  for (const auto& item : shell::tray_menu())
    if (item.kind == P) tray_ids.insert(item.id);
  // Pins the exact set first; with an empty one the loop after it would pass without checking
  // anything.
  EXPECT_EQ(app_ids, (std::set<std::string>{"help", "reload"}));
  for (const auto& id : app_ids) EXPECT_FALSE(tray_ids.contains(id)) << id;
}

TEST(AppMenu, HelpOpensTheDocumentationOutside) {
  Shell s;
  const std::string docs = "https://" + testing::shipped_context().hosts().apex + "/docs";
  EXPECT_EQ(shell::documentation_url(testing::shipped_context()), docs);
  shell::handle_app_menu(s.handle, "help");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:" + docs});
  EXPECT_TRUE(s.app.log.entries().empty()) << "the window must stay as it was";

  // A failure to open is dropped, and still nothing happens to the window.
  Shell failing;
  // This setting is reached through a static call and not through the shell, so it is cleared at
  // the end to keep later tests from failing to open. The checks in between are EXPECTs, which let
  // the test get that far.
  FakeOs::open_error() = "no handler for https";
  shell::handle_app_menu(failing.handle, "help");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:" + docs});
  EXPECT_TRUE(failing.app.log.entries().empty());
  FakeOs::open_error().clear();
}

TEST(AppMenu, ReloadRunsTheReloadScriptInTheMainPage) {
  Shell s;
  shell::handle_app_menu(s.handle, "reload");
  EXPECT_EQ(s.app.log.entries(), Log{"eval:main:window.location.reload()"});

  Shell failing;
  // The fake still logs a call that fails, so a single entry below shows that the script was tried
  // once and not again.
  failing.app.windows.at("main")->failing["evaluate_script"] = true;
  shell::handle_app_menu(failing.handle, "reload");  // dropped, no retry
  EXPECT_EQ(failing.app.log.entries(), Log{"eval:main:window.location.reload()"});

  Shell none(false);
  shell::handle_app_menu(none.handle, "reload");
  EXPECT_TRUE(none.app.log.entries().empty());
}

TEST(AppMenu, OtherIdentifiersDoNothing) {
  // Matching is exact: a capital, a trailing space or a newline makes an identifier unknown.
  // "quit" belongs to the tray's handler, while Quit in this menu is a standard action without an
  // identifier.
  for (std::string id :
       {"show", "new_task", "new_event", "quit", "", "Reload", "reload ", "help\n", "HELP", "docs", "fullscreen"}) {
    SCOPED_TRACE(id);
    // A fresh shell for each identifier, so that an effect is blamed on the one that caused it.
    Shell s;
    shell::handle_app_menu(s.handle, id);
    EXPECT_TRUE(s.app.log.entries().empty());
    EXPECT_TRUE(FakeOs::log().entries().empty());
  }
}

}  // namespace
}  // namespace corvella
