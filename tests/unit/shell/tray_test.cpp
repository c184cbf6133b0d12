// The tray icon's attributes, its menu dispatch and the pointer-event rules, on the
// recording fake of the window shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "fake_shell.hpp"
#include "lib/startup.hpp"
#include "shell/lifecycle.hpp"
#include "shell/tray.hpp"

namespace corvella {
namespace {

using platform::MenuItem;
using platform::TrayEvent;
using testing::FakeApplication;
using Log = std::vector<std::string>;

// The two page events, spelled out here so a slip in the shell's copy shows.
const std::string kTask = "window.dispatchEvent(new CustomEvent('tarnwick:quick-create',{detail:{kind:'task'}}))";
const std::string kEvent = "window.dispatchEvent(new CustomEvent('tarnwick:quick-create',{detail:{kind:'event'}}))";
// The fake records each request as "name:window label", and tests compare the whole log, so these
// three must come in exactly this order. A missing, extra or swapped request fails the comparison.
const Log kShow = {"show:main", "unminimize:main", "set_focus:main"};

// Takes the first log by value, so appending to it leaves the shared kShow constant untouched.
Log concat(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Shell = testing::FakeShell;

TEST(Tray, AttributesAndMenuAsBuilt) {
  Shell s;
  ASSERT_TRUE(shell::build_tray(s.handle));
  // Compares the whole log, so building the tray may make this one request and nothing else; the
  // window is not shown or focused by it.
  EXPECT_EQ(s.app.log.entries(), Log{"create_tray:main-tray"});
  ASSERT_TRUE(s.app.tray);
  const auto& tray = *s.app.tray;
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "Corvella");
  // A left click belongs to the event handler, which brings the window forward, so the menu must
  // not open on it as well.
  EXPECT_FALSE(tray.menu_on_left_click);
  // A copy of the default window icon.
  const auto icon = *testing::shipped_context().default_window_icon();
  EXPECT_EQ(tray.icon_width, icon.width);
  EXPECT_EQ(tray.icon_height, icon.height);
  EXPECT_EQ(tray.icon_rgba, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()));
  // Four bytes per pixel: a 32 by 32 icon would need 4096. Widening the width first makes the
  // whole product a size_t.
  EXPECT_EQ(tray.icon_rgba.size(), std::size_t(icon.width) * icon.height * 4);

  struct Want {
    MenuItem::Kind kind;
    const char* id;
    const char* label;
  };
  const Want want[] = {{MenuItem::Kind::Plain, "show", "Open Corvella"},
                       {MenuItem::Kind::Plain, "new_task", "New task"},
                       {MenuItem::Kind::Plain, "new_event", "New event"},
                       {MenuItem::Kind::Separator, "", ""},
                       {MenuItem::Kind::Plain, "quit", "Quit"}};
  // Has to stop the test on a mismatch, because the loop indexes the tray's menu by positions
  // taken from the expected list.
  ASSERT_EQ(tray.menu.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tray.menu[i].kind, want[i].kind);
    EXPECT_EQ(tray.menu[i].id, want[i].id);
    EXPECT_EQ(tray.menu[i].label, want[i].label);
    EXPECT_TRUE(tray.menu[i].enabled);
    EXPECT_TRUE(tray.menu[i].accelerator.empty());
    EXPECT_TRUE(tray.menu[i].children.empty());
  }

  // The handlers the window shell got are the tray's own.
  tray.on_menu("new_task");
  // A default event is a left-button click on release, the one combination that acts, so it adds a
  // second kShow to the log.
  TrayEvent left;
  tray.on_event(left);
  EXPECT_EQ(s.app.log.entries(),
            concat(concat(concat(Log{"create_tray:main-tray"}, kShow), {"eval:main:" + kTask}), kShow));
}

TEST(Tray, BuildFailureIsTheSetupStepsError) {
  Shell s;
  // Must be set before the build; the fake's message then has to come back unchanged as the error
  // of build_tray.
  s.app.fail_tray = true;
  auto built = shell::build_tray(s.handle);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "tray failed");
}

TEST(Tray, BuiltLastInTheSetupStep) {
  FakeApplication app;
  const shell::AppHandle handle{&app, &testing::shipped_context()};
  ASSERT_TRUE(lib::setup_shell(handle));
  const auto log = app.log.entries();
  // Gives the index of the first match, or the log's size when the entry is absent.
  const auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  // Rules out an absent tray entry, whose index would equal the size and pass the later order
  // check. An absent window or menu entry needs no such line: its index is the size, which is
  // never less than the other one.
  ASSERT_LT(at("create_tray:main-tray"), std::ptrdiff_t(log.size()));
  EXPECT_LT(at("create_window:main"), at("set_menu"));
  EXPECT_LT(at("set_menu"), at("create_tray:main-tray"));
  // The search above sees only the first match, so a second tray would go unnoticed without this
  // count.
  EXPECT_EQ(std::count(log.begin(), log.end(), "create_tray:main-tray"), 1);

  // A tray that cannot be built fails the setup step with its error.
  FakeApplication failing;
  failing.fail_tray = true;
  auto setup = lib::setup_shell({&failing, &testing::shipped_context()});
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().message, "tray failed");
}

TEST(Tray, MenuDispatch) {
  struct Case {
    std::string id;
    Log log;
  };
  // The "quit" entry built with a length of 5 keeps its NUL byte. Without the length the string
  // would end at "quit" and exit; with it, the dispatch must compare all five bytes and find no
  // match.
  const std::vector<Case> cases = {
      {"show", kShow},
      {"new_task", concat(kShow, {"eval:main:" + kTask})},
      {"new_event", concat(kShow, {"eval:main:" + kEvent})},
      {"quit", {"exit:0"}},
      // The app menu's identifiers, near misses and empty text do nothing.
      {"reload", {}},
      {"help", {}},
      {"", {}},
      {"Show", {}},
      {"show ", {}},
      {"new-task", {}},
      {std::string("quit\0", 5), {}},
      {"quit_", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    // A new shell for each case starts with an empty log, so nothing carries over from the case
    // before.
    Shell s;
    shell::handle_tray_menu(s.handle, c.id);
    EXPECT_EQ(s.app.log.entries(), c.log);
    // Holds for "quit" too: the handler requests exit with code 0, and the fake's cleaned_up flag
    // is still false when it returns.
    EXPECT_FALSE(s.app.cleaned_up);
  }
}

TEST(Tray, WithoutMainWindowOnlyQuitActs) {
  for (const char* id : {"show", "new_task", "new_event", "quit"}) {
    SCOPED_TRACE(id);
    Shell s(false);
    platform::WindowOptions other;
    // Starts with the main window's label, so a lookup by prefix instead of the full label would
    // find this window and log requests.
    other.label = "mainx";
    (void)s.app.create_window(other);
    // Creating the other window is itself logged, and that entry would spoil the comparison below.
    s.app.log.clear();
    shell::handle_tray_menu(s.handle, id);
    EXPECT_EQ(s.app.log.entries(), std::string(id) == "quit" ? Log{"exit:0"} : Log{});
  }
}

TEST(Tray, EveryRequestIsMadeWhenEarlierOnesFail) {
  for (const char* failing : {"show", "unminimize", "set_focus", "evaluate_script"}) {
    SCOPED_TRACE(failing);
    Shell s;
    // Fails one kind of request per round. The fake logs a request even when it fails, so the
    // expected log is the full one each time; "new_event" is used because it goes through all
    // four.
    s.main().failing[failing] = true;
    shell::handle_tray_menu(s.handle, "new_event");
    EXPECT_EQ(s.app.log.entries(), concat(kShow, {"eval:main:" + kEvent}));
  }
}

TEST(Tray, QuickCreateLooksTheWindowUpAgainForTheScript) {
  // The window the script goes to is the one labelled main at that moment.
  Shell s;
  s.main().failing["set_focus"] = true;
  shell::handle_tray_menu(s.handle, "new_task");
  // Reads the scripts kept by the window itself, so this shows where the script arrived, not just
  // that it was requested.
  ASSERT_EQ(s.main().scripts, std::vector<std::string>{kTask});
}

TEST(Tray, PointerEvents) {
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using P = TrayEvent::Phase;
  for (K kind : {K::Click, K::DoubleClick, K::Enter, K::Move, K::Leave}) {
    for (B button : {B::Left, B::Right, B::Middle}) {
      for (P phase : {P::Press, P::Release}) {
        Shell s;
        TrayEvent e;
        e.kind = kind;
        e.id = "main-tray";
        e.button = button;
        e.phase = phase;
        e.position = {100, 5};
        shell::handle_tray_click(s.handle, e);
        // One of the 30 combinations acts. A click delivers a press and a release, so acting on
        // both would bring the window forward twice.
        const bool acts = kind == K::Click && button == B::Left && phase == P::Release;
        EXPECT_EQ(s.app.log.entries(), acts ? kShow : Log{})
            << "kind " << int(kind) << " button " << int(button) << " phase " << int(phase);
      }
    }
  }
}

TEST(Tray, LeftReleaseWithoutMainWindowDoesNothing) {
  Shell s(false);
  // The same default event logs kShow when a main window exists, so the empty log here comes from
  // the missing window and not from an ignored event.
  shell::handle_tray_click(s.handle, TrayEvent{});
  EXPECT_TRUE(s.app.log.entries().empty());
}

}  // namespace
}  // namespace corvella
