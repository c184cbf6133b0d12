// Window-state persistence on the recording fake: the strict state file, the restore with
// its monitor rule, tracking with the restoring marker, refresh and save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_platform.hpp"
#include "state/services.hpp"
#include "state/window_state.hpp"

namespace corvella {
namespace {

using platform::Monitor;
using platform::WindowEvent;
using state::RecordMap;
using state::WindowRecord;
using testing::FakeApplication;
using testing::FakeOs;
using testing::FakeWindow;

// A taskbar takes the primary monitor's bottom 40 px.
const Monitor kPrimary{"primary", {1920, 1080}, {0, 0}, 1.0, {0, 0, 1920, 1040}};
// Right of the primary and 200 px higher, so its top edge has a negative y. It has no taskbar: the
// work area is the whole monitor.
const Monitor kSecondary{"secondary", {2560, 1440}, {1920, -200}, 1.0, {1920, -200, 2560, 1440}};
// Left of the primary, at x from -3840 to -1, with scale 2.0 and 60 px taken from the bottom of
// its work area. Distances given in logical pixels count double here.
const Monitor kHiDpi{"hidpi", {3840, 2160}, {-3840, 0}, 2.0, {-3840, 0, 3840, 2100}};

// Without an argument this is the text form of kSaved. The argument is appended behind the last
// field, inside the braces, so it has to bring its own leading comma.
std::string record_json(std::string_view extra_or_replacement = "") {
  std::string fields = R"("width": 1280, "height": 800, "x": 160, "y": 90, "prev_x": 150, "prev_y": 80,
      "maximized": false, "visible": true, "decorated": false, "fullscreen": false)";
  return "{" + fields + std::string(extra_or_replacement) + "}";
}

// The previous position (150,80) differs from the position (160,90) on purpose of comparison: a
// test that mixes up the two pairs fails.
const WindowRecord kSaved{1280, 800, 160, 90, 150, 80, false, true, false, false};

// ---- the file ------------------------------------------------------------------------

TEST(StateFile, ReadsBothFormsSkipsUnknownMembersAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The number cases sit one step past the types: 4294967296 is the first value too large for an
  // unsigned 32-bit width, and 2147483648 and -2147483649 are the first ones outside a signed
  // 32-bit x. A refusal covers the whole file, so one bad record also loses the good ones next to
  // it.
  const Case cases[] = {
      {"object form", R"({"main": )" + record_json() + "}", true},
      {"array form", R"({"main": [1280, 800, 160, 90, 150, 80, false, true, false, false]})", true},
      {"unknown member skipped", R"({"main": )" + record_json(R"(, "opacity": [1, {"a": null}])") + "}", true},
      {"white space after the object", "\n {\"main\": " + record_json() + "} \r\n\t", true},
      {"no windows", "{}", true},
      {"missing prev_y", R"({"main": {"width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
       false},
      {"a field twice", R"({"main": )" + record_json(R"(, "x": 5)") + "}", false},
      {"negative width", R"({"main": [-1, 800, 160, 90, 150, 80, false, true, false, false]})", false},
      {"width past u32", R"({"main": [4294967296, 800, 160, 90, 150, 80, false, true, false, false]})", false},
      {"x past i32", R"({"main": [1, 1, 2147483648, 90, 150, 80, false, true, false, false]})", false},
      {"x below i32", R"({"main": [1, 1, -2147483649, 90, 150, 80, false, true, false, false]})", false},
      {"fractional size", R"({"main": [1.5, 800, 160, 90, 150, 80, false, true, false, false]})", false},
      {"number as text", R"({"main": [1280, "800", 160, 90, 150, 80, false, true, false, false]})", false},
      {"boolean as number", R"({"main": [1280, 800, 160, 90, 150, 80, 0, true, false, false]})", false},
      {"nine values", R"({"main": [1280, 800, 160, 90, 150, 80, false, true, false]})", false},
      {"eleven values", R"({"main": [1280, 800, 160, 90, 150, 80, false, true, false, false, 1]})", false},
      {"record is null", R"({"main": null})", false},
      {"top level is an array", "[" + record_json() + "]", false},
      {"something after the object", R"({"main": )" + record_json() + "} {}", false},
      {"truncated", R"({"main": )" + record_json().substr(0, 40), false},
      {"empty file", "", false},
      {"one bad record spoils the others", R"({"main": )" + record_json() + R"(, "other": {}})", false},
  };
  for (const auto& c : cases) {
    auto r = state::parse_state_file(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().message);
  }
  // Both forms may stand side by side in one file and give equal records.
  auto both = state::parse_state_file(R"({"main": )" + record_json() +
                                      R"(, "other": [1280, 800, 160, 90, 150, 80, false, true, false, false]})");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (RecordMap{{"main", kSaved}, {"other", kSaved}}));
}

TEST(StateFile, WritesIndentedJsonWithTheTenFieldsInOrderAndNoFinalNewline) {
  // "main" is listed first here but written second: the map orders its records by label, so the
  // output does not depend on the order of insertion. The quotes in the other label have to be
  // escaped and read back.
  const RecordMap records{{"main", {1280, 800, 160, 90, 160, 90, false, true, false, false}},
                          {"a \"quoted\" label", {1, 2, -3, -4, 5, 6, true, false, true, true}}};
  const std::string expected = R"({
  "a \"quoted\" label": {
    "width": 1,
    "height": 2,
    "x": -3,
    "y": -4,
    "prev_x": 5,
    "prev_y": 6,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": true
  },
  "main": {
    "width": 1280,
    "height": 800,
    "x": 160,
    "y": 90,
    "prev_x": 160,
    "prev_y": 90,
    "maximized": false,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})";
  EXPECT_EQ(state::format_state_file(records), expected);
  EXPECT_EQ(state::parse_state_file(expected), records);
  // The ends of the number ranges survive a round trip, and so does a height of 0. The smallest
  // int is written as a subtraction because 2147483648 by itself does not fit in an int.
  const RecordMap extremes{{"main", {4294967295u, 0, -2147483647 - 1, 2147483647, 0, 0, false, true, true, false}}};
  EXPECT_EQ(state::parse_state_file(state::format_state_file(extremes)), extremes);
}

// ---- restore -------------------------------------------------------------------------

struct Fixture {
  FakeApplication app;
  // Borrowed from app.windows, which keeps the window alive as long as app does.
  FakeWindow* window = nullptr;
  // Creates the "main" window first and gives it monitors and a frame afterwards, so nothing the
  // restore reads comes from the real screen. The defaults are two monitors at scale 1.0, no
  // minimum size and no frame.
  explicit Fixture(std::vector<Monitor> monitors = {kPrimary, kSecondary},
                   std::optional<platform::LogicalSize> min_size = std::nullopt, platform::PhysicalSize frame = {}) {
    platform::WindowOptions o;
    o.label = "main";
    o.inner_size = {1360, 900};
    o.min_inner_size = min_size;
    o.decorations = false;
    auto w = app.create_window(o);
    window = app.windows.at("main").get();
    window->monitors = std::move(monitors);
    window->frame = frame;
    // Drops the entry for creating the window, so requests() holds just what the code under test
    // asked for.
    app.log.clear();
  }
  std::vector<std::string> requests() const { return app.log.entries(); }
};

// The requests come in a fixed order: decorations, position, size, maximise, full screen, show,
// focus. Maximise is asked for only when saved as such, show and focus only when the window was
// visible, and the position is left out when no monitor is known.
TEST(Restore, PutsTheSavedStateBackWhereItsTitleAreaIsOnAWorkArea) {
  struct Case {
    const char* name;
    // For a maximised record the place comes from the previous position, since x and y then hold
    // the place of the maximised window: 2100,100 is used in the second case, not 1920,-200.
    WindowRecord saved;
    // The saved place is kept when at least 100 logical px of the window's top edge lie on a work
    // area. On the primary, x 1820 leaves 1920 - 1820 = 100 px and is kept, while 1821 leaves 99
    // and is not. At scale 2.0 the same rule asks for 200 physical px. Height counts too: y 1000
    // leaves 40 px above the taskbar, which is not enough.
    std::vector<Monitor> monitors;
    // A window whose place is not kept is centred on the primary work area of 1920x1040: for
    // 1280x800 that is (1920 - 1280) / 2 = 320 and (1040 - 800) / 2 = 120. The size is fitted
    // before centring, so 2560x1400 becomes 1920x1040 at 0,0.
    std::vector<std::string> requests;
    // A saved size below this is raised to it: 300x200 becomes 940x640.
    std::optional<platform::LogicalSize> min_size = std::nullopt;
    // What the frame adds around the inner size. It is taken off the work area before the size is
    // limited: 1920 - 16 = 1904 and 1040 - 39 = 1001.
    platform::PhysicalSize frame = {};
  };
  // Limiting the size does not move a window whose title can be reached: the 40,000 px case stays
  // at 100,50 even though 1920x1040 then runs past the screen. With no monitor to measure against,
  // the limit is 32767 in each direction.
  const Case cases[] = {
      {"moved and resized",
       kSaved,
       {kPrimary, kSecondary},
       {"set_decorations:main:false", "set_position:main:160,90", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"maximised on the second monitor: placed where it was before maximising",
       {2560, 1400, 1920, -200, 2100, 100, true, true, false, false},
       {kPrimary, kSecondary},
       {"set_decorations:main:false", "set_position:main:2100,100", "set_size:main:2560x1400", "maximize:main",
        "set_fullscreen:main", "show:main", "set_focus:main"}},
      {"second monitor unplugged: centred on the primary, size fitted to it, still maximised",
       {2560, 1400, 1920, -200, 2100, 100, true, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:0,0", "set_size:main:1920x1040", "maximize:main",
        "set_fullscreen:main", "show:main", "set_focus:main"}},
      {"maximised, its place before maximising off-screen though its own place is on",
       {1280, 800, 0, 0, -5000, -5000, true, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:320,120", "set_size:main:1280x800", "maximize:main",
        "set_fullscreen:main", "show:main", "set_focus:main"}},
      {"only the bottom-right corner on a monitor: centred",
       {100, 100, -99, -99, 0, 0, false, true, true, false},
       {kPrimary},
       {"set_decorations:main:true", "set_position:main:910,470", "set_size:main:100x100", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"the title 10 px above the screen: centred",
       {1280, 800, 160, -10, 0, 0, false, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:320,120", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"the title in the taskbar: centred",
       {1280, 800, 160, 1000, 0, 0, false, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:320,120", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"99 px of the top edge on the screen: centred",
       {1280, 800, 1821, 100, 0, 0, false, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:320,120", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"100 px of the top edge on the screen: kept",
       {1280, 800, 1820, 100, 0, 0, false, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:1820,100", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"a 2x monitor wants 200 px of the top edge: 199 are not enough",
       {1280, 800, -3840 - 1280 + 199, 100, 0, 0, false, true, false, false},
       {kPrimary, kHiDpi},
       {"set_decorations:main:false", "set_position:main:320,120", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"right and bottom edges are outside the monitor: centred",
       {100, 100, 1920, 1080, 0, 0, false, true, true, false},
       {kPrimary},
       {"set_decorations:main:true", "set_position:main:910,470", "set_size:main:100x100", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"spanning two monitors: the position is set once",
       {400, 300, 1800, 100, 0, 0, false, true, false, false},
       {kPrimary, kSecondary},
       {"set_decorations:main:false", "set_position:main:1800,100", "set_size:main:400x300", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"40,000 px: clamped to the work area",
       {40000, 40000, 100, 50, 0, 0, false, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:100,50", "set_size:main:1920x1040", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
      {"40,000 px with no monitor known: the toolkit's limit, the place as created",
       {40000, 40000, 100, 50, 0, 0, false, true, false, false},
       {},
       {"set_decorations:main:false", "set_size:main:32767x32767", "set_fullscreen:main", "show:main",
        "set_focus:main"}},
      {"smaller than the minimum: the minimum",
       {300, 200, 100, 50, 0, 0, false, true, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:100,50", "set_size:main:940x640", "set_fullscreen:main",
        "show:main", "set_focus:main"},
       platform::LogicalSize{940, 640}},
      {"a frame counts against the work area",
       {1920, 1080, 0, 0, 0, 0, false, true, true, false},
       {kPrimary},
       {"set_decorations:main:true", "set_position:main:0,0", "set_size:main:1904x1001", "set_fullscreen:main",
        "show:main", "set_focus:main"},
       std::nullopt,
       {16, 39}},
      {"hidden in the tray at quit: neither shown nor focused",
       {1280, 800, 160, 90, 160, 90, false, false, false, false},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:160,90", "set_size:main:1280x800", "set_fullscreen:main"}},
      {"full screen",
       {1280, 800, 0, 0, 0, 0, false, true, false, true},
       {kPrimary},
       {"set_decorations:main:false", "set_position:main:0,0", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main", "set_focus:main"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.monitors, c.min_size, c.frame);
    state::WindowStateCache cache({{"main", c.saved}});
    EXPECT_TRUE(cache.restore_window(*f.window)) << c.name;
    EXPECT_EQ(f.requests(), c.requests) << c.name;
    // The log entry for full screen is the same for on and off, so the value that was asked for is
    // checked on the window itself.
    EXPECT_EQ(f.window->fullscreen, c.saved.fullscreen) << c.name;
    EXPECT_EQ(cache.records().at("main"), c.saved) << c.name << ": the record is not changed by a restore";
  }
}

// A record equal to the default one counts as no saved state, just like a missing one. The window
// is then left where it was created, and its present state becomes the record.
TEST(Restore, WithoutSavedStateTakesARecordFromTheWindowAndShowsAndFocusesIt) {
  const std::pair<const char*, RecordMap> cases[] = {
      {"first start", {}},
      {"only the default record", {{"main", WindowRecord{}}}},
      {"another window's record", {{"settings", kSaved}}},
  };
  for (const auto& [name, records] : cases) {
    Fixture f;
    // Values that differ from a default record, so the expected record can only have been read
    // from the window.
    f.window->position = {280, 90};
    f.window->maximized = true;
    state::WindowStateCache cache(records);
    EXPECT_TRUE(cache.restore_window(*f.window)) << name;
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"show:main", "set_focus:main"})) << name;
    // The size and place are taken here although the window is maximised, because there is no
    // older geometry to protect. The previous position stays at 0,0.
    EXPECT_EQ(cache.records().at("main"), (WindowRecord{1360, 900, 280, 90, 0, 0, true, true, false, false})) << name;
  }
}

// A request is logged even when it fails, so the failing one is the last entry in each list and
// the absence of later ones shows that the restore stopped.
TEST(Restore, TheFirstFailedRequestEndsIt) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"set_decorations", {"set_decorations:main:false"}},
      {"set_position", {"set_decorations:main:false", "set_position:main:160,90"}},
      {"set_size", {"set_decorations:main:false", "set_position:main:160,90", "set_size:main:1280x800"}},
      {"show",
       {"set_decorations:main:false", "set_position:main:160,90", "set_size:main:1280x800", "set_fullscreen:main",
        "show:main"}},
  };
  for (const auto& [failing, requests] : cases) {
    Fixture f;
    f.window->failing[failing] = true;
    state::WindowStateCache cache({{"main", kSaved}});
    EXPECT_FALSE(cache.restore_window(*f.window)) << failing;
    EXPECT_EQ(f.requests(), requests) << failing;
  }
  Fixture f;
  // The monitors are asked for after the decorations are set and before the position, so a failure
  // there leaves exactly one request in the log.
  f.window->failing_query["available_monitors"] = true;
  state::WindowStateCache cache({{"main", kSaved}});
  EXPECT_FALSE(cache.restore_window(*f.window));
  EXPECT_EQ(f.requests(), std::vector<std::string>{"set_decorations:main:false"});
}

// ---- tracking ------------------------------------------------------------------------

WindowEvent moved(int x, int y) {
  // The event carries the place by itself and the fake window's own position does not change, so a
  // record that follows it got its values from the event.
  WindowEvent e{WindowEvent::Kind::Moved};
  e.position = {x, y};
  return e;
}
// Like moved(), this leaves the fake window's own size alone; tests that also depend on a later
// refresh set both.
WindowEvent resized(unsigned w, unsigned h) {
  WindowEvent e{WindowEvent::Kind::Resized};
  e.size = {w, h};
  return e;
}

TEST(Tracking, MovesAndResizesUpdateTheRecordUnlessMinimisedOrForResizesMaximised) {
  struct Step {
    WindowEvent event;
    // How the window answers while the event is handled. The event itself does not say whether the
    // window is maximised or minimised.
    bool maximized = false, minimized = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    WindowRecord expected;
  };
  const WindowRecord start{1280, 800, 160, 90, 150, 80, false, true, false, false};
  // Each recorded move shifts the old place into the previous position: after moves to 300,200 and
  // 310,210 the record holds 310,210 with 300,200 behind it. Maximising relies on this: its move
  // to 0,0 pushes 160,90 into the previous position, which is where a restore then puts the
  // window. The resize is skipped so that the normal size of 1280x800 is not lost.
  const Case cases[] = {
      {"move keeps the previous position", {{moved(300, 200)}}, {1280, 800, 300, 200, 160, 90, false, true, false}},
      {"two moves", {{moved(300, 200)}, {moved(310, 210)}}, {1280, 800, 310, 210, 300, 200, false, true, false}},
      {"resize", {{resized(1000, 700)}}, {1000, 700, 160, 90, 150, 80, false, true, false}},
      {"maximising: the move is recorded, the size is not",
       {{moved(0, 0), true}, {resized(1920, 1080), true}},
       {1280, 800, 0, 0, 160, 90, false, true, false}},
      {"minimised: neither", {{moved(-32000, -32000), false, true}, {resized(160, 28), false, true}}, start},
      {"a zero size is still a size", {{resized(0, 0)}}, {0, 0, 160, 90, 150, 80, false, true, false}},
  };
  for (const auto& c : cases) {
    Fixture f;
    state::WindowStateCache cache({{"main", start}});
    cache.track_window(*f.window);
    for (auto step : c.steps) {
      // Set before the event is delivered, since the cache asks the window during the call.
      f.window->maximized = step.maximized;
      f.window->minimized = step.minimized;
      cache.on_window_event(*f.window, step.event);
    }
    EXPECT_EQ(cache.records().at("main"), c.expected) << c.name;
  }
}

TEST(Tracking, AFailedQueryCountsAsNo) {
  Fixture f;
  f.window->maximized = f.window->minimized = true;
  // The window is both maximised and minimised but cannot say so. Dropping events on a failed
  // query would lose real changes, so they are recorded as for a normal window.
  f.window->failing_query["is_maximized"] = f.window->failing_query["is_minimized"] = true;
  state::WindowStateCache cache;
  cache.track_window(*f.window);
  cache.on_window_event(*f.window, resized(700, 500));
  cache.on_window_event(*f.window, moved(5, 6));
  // The previous position of 0,0 shows that tracking a window without a record starts from a
  // default one and does not read the window.
  EXPECT_EQ(cache.records().at("main"), (WindowRecord{700, 500, 5, 6, 0, 0}));
}

TEST(Tracking, EventsOfUntrackedWindowsAndOtherKindsChangeNothing) {
  Fixture f;
  state::WindowStateCache cache({{"main", kSaved}});
  cache.on_window_event(*f.window, moved(1, 2));  // not tracked yet
  cache.track_window(*f.window);
  cache.track_window(*f.window);  // an existing record is kept
  for (auto kind : {WindowEvent::Kind::Focused, WindowEvent::Kind::Unfocused, WindowEvent::Kind::ThemeChanged})
    cache.on_window_event(*f.window, WindowEvent{kind});
  // The window is 1360x900 while the record still says 1280x800, so starting to track does not
  // refresh an existing record.
  EXPECT_EQ(cache.records().at("main"), kSaved);
}

TEST(Tracking, EventsRaisedWhileARestoreRunsAreNotRecorded) {
  Fixture f;
  state::WindowStateCache cache({{"main", kSaved}});
  cache.track_window(*f.window);
  // A real window reports the restore's own requests as events, here at once.
  f.window->on_request = [&](const std::string& name) {
    // This enters the cache again from within restore_window, on the same thread. The marker
    // therefore has to be set before the first request, and a plain mutex held across the requests
    // could hang here.
    if (name == "set_position") cache.on_window_event(*f.window, moved(9999, 9999));
    if (name == "set_size") cache.on_window_event(*f.window, resized(1, 1));
  };
  ASSERT_TRUE(cache.restore_window(*f.window));
  EXPECT_EQ(cache.records().at("main"), kSaved);
  // The handler refers to the cache, which is destroyed before the fixture, and it must not answer
  // requests after this point.
  f.window->on_request = nullptr;
  cache.on_window_event(*f.window, moved(400, 300));  // afterwards they count again
  EXPECT_EQ(cache.records().at("main").x, 400);
}

TEST(Tracking, CloseRequestRefreshesTheRecord) {
  Fixture f;
  state::WindowStateCache cache({{"main", kSaved}});
  cache.track_window(*f.window);
  // Changed on the window without a move event, so the new values can only come from the refresh
  // that the close request causes.
  f.window->position = {500, 400};
  f.window->visible = false;
  platform::CloseRequest close;
  WindowEvent e{WindowEvent::Kind::CloseRequested, &close};
  cache.on_window_event(*f.window, e);
  // A refresh replaces the position without shifting the old one: the previous position stays
  // 150,80, not 160,90 as after a move event.
  EXPECT_EQ(cache.records().at("main"), (WindowRecord{1360, 900, 500, 400, 150, 80, false, false, false, false}));
  EXPECT_FALSE(close.cancelled) << "what closing does is not this service's business";
}

// ---- refresh and save ----------------------------------------------------------------

TEST(Refresh, GeometryOnlyWhenNeitherMaximisedNorMinimised) {
  struct Case {
    const char* name;
    bool maximized, minimized, visible, fullscreen;
    // What the window reports at the refresh. A width of 0 rejects the whole size, so the height
    // of 700 is not taken either, while the position still is. A resize event, in contrast,
    // records a zero size.
    platform::PhysicalSize size;
    WindowRecord expected;
  };
  // The starting record differs from what the window reports in both size and place, so each case
  // shows which fields were replaced.
  const WindowRecord start{1280, 800, 160, 90, 150, 80, false, true, false, false};
  // The maximised, visible, decorated and full-screen flags are refreshed in all the cases. Size
  // and place are left alone while maximised or minimised, because the record must keep the
  // geometry to return to. Being minimised is not stored, and full screen does not protect the
  // geometry: 1920x1080 goes into the record.
  const Case cases[] = {
      {"normal", false, false, true, false, {1000, 700}, {1000, 700, 33, 44, 150, 80, false, true, false, false}},
      {"hidden in the tray",
       false,
       false,
       false,
       false,
       {1000, 700},
       {1000, 700, 33, 44, 150, 80, false, false, false, false}},
      {"maximised", true, false, true, false, {1920, 1080}, {1280, 800, 160, 90, 150, 80, true, true, false, false}},
      {"minimised", false, true, true, false, {1000, 700}, {1280, 800, 160, 90, 150, 80, false, true, false, false}},
      {"full screen", false, false, true, true, {1920, 1080}, {1920, 1080, 33, 44, 150, 80, false, true, false, true}},
      {"a zero width keeps the old size",
       false,
       false,
       true,
       false,
       {0, 700},
       {1280, 800, 33, 44, 150, 80, false, true, false, false}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.window->maximized = c.maximized;
    f.window->minimized = c.minimized;
    f.window->visible = c.visible;
    f.window->fullscreen = c.fullscreen;
    f.window->size = c.size;
    f.window->position = {33, 44};
    WindowRecord r = start;
    // Works on a bare record without a cache, so neither tracking nor the restoring marker plays a
    // part.
    EXPECT_TRUE(state::refresh_record(*f.window, r, state::kAllFlags)) << c.name;
    EXPECT_EQ(r, c.expected) << c.name;
  }
}

TEST(Refresh, AFailedQueryEndsItWithTheFieldsSetSoFar) {
  Fixture f;
  f.window->maximized = true;
  f.window->visible = false;
  f.window->failing_query["is_decorated"] = true;
  WindowRecord r = kSaved;
  // The flags are read one after another and written straight into the record. A failure does not
  // undo what was set before it, so a caller has to treat the record as half refreshed when this
  // returns false.
  EXPECT_FALSE(state::refresh_record(*f.window, r, state::kAllFlags));
  EXPECT_TRUE(r.maximized);
  EXPECT_TRUE(r.visible) << "visible comes after decorated";
}

TEST(Save, RefreshesOpenWindowsKeepsOtherRecordsAndFailsWholeOnAFailedRefresh) {
  Fixture f;
  f.window->position = {70, 60};
  f.window->visible = false;
  state::WindowStateCache cache({{"main", kSaved}, {"gone", kSaved}});
  // Stands for the lookup of open windows. A null result means the label has no window now, and
  // its record goes into the text as it was last known.
  auto find = [&](std::string_view label) -> platform::Window* { return label == "main" ? f.window : nullptr; };
  auto text = cache.snapshot(find);
  ASSERT_TRUE(text);
  EXPECT_EQ(state::parse_state_file(*text),
            (RecordMap{{"gone", kSaved}, {"main", {1360, 900, 70, 60, 150, 80, false, false, false, false}}}));
  // One window that cannot be read fails the whole snapshot, so the caller gets no text it could
  // write over a good file.
  f.window->failing_query["outer_position"] = true;
  EXPECT_FALSE(cache.snapshot(find));
}

// ---- the service through the window shell --------------------------------------------

class Service : public ::testing::Test {
 protected:
  // Points the fake system's configuration root at a fresh folder for this test, so the service
  // finds and writes its file there.
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("corvella-state-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    FakeOs::config_root() = root_;
  }
  void TearDown() override {
    // The root is shared by all the fakes in the process; left set, it would lead later tests to a
    // folder that no longer exists.
    FakeOs::config_root().clear();
    std::filesystem::remove_all(root_);
  }
  // The folder is the identifier passed to start() in run(), so the two strings have to stay the
  // same.
  std::filesystem::path file() const { return root_ / "com.tarnwick.corvella" / ".window-state.json"; }
  void write(const std::string& text) {
    // The folder does not exist yet when a test prepares a file before its first run.
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // One run: start the service, create the main window, let `during` act, then exit.
  template <class F>
  std::vector<std::string> run(F during) {
    FakeApplication app;
    // The screen exists before the window does.
    app.on_window_created([this](platform::Window& w) {
      // The restore already happens while the window is being created, so monitors and
      // knows_position have to be set in this callback; after create_window returns it would be
      // too late.
      static_cast<FakeWindow&>(w).monitors = {kPrimary};
      static_cast<FakeWindow&>(w).knows_position = knows_position_;
    });
    // Started before the window exists, because the service restores windows as the application
    // creates them. The tests never call a restore for this first step.
    auto service = state::WindowStateService::start(app, "com.tarnwick.corvella");
    app.log.clear();
    platform::WindowOptions o;
    o.label = "main";
    o.inner_size = {1360, 900};
    o.decorations = false;
    auto w = app.create_window(o);
    EXPECT_TRUE(w);
    auto& window = *app.windows.at("main");
    // Copied before the test acts, so the returned list covers the creation and the restore but
    // nothing that during causes.
    auto log = app.log.entries();
    during(app, window, *service);
    // The handlers are run by hand in place of a real exit, and this is the moment the state file
    // is written. The window still exists, so its state can be refreshed first.
    for (auto& fn : app.exit_handlers) fn();
    return log;
  }
  std::filesystem::path root_;
  bool knows_position_ = true;  // false: the next runs are on a system that never tells (Wayland)
};

TEST_F(Service, FirstStartThenMoveResizeQuitThenRelaunchOpensWhereItWasLeft) {
  auto first = run([](FakeApplication& app, FakeWindow& w, state::WindowStateService&) {
    // The window's own values are changed along with the events: the events update the record, and
    // the refresh at exit reads the window again. Changing only one of them would let the refresh
    // put the old geometry back.
    w.size = platform::PhysicalSize{1100, 700};
    w.position = {300, 200};
    WindowEvent m = moved(300, 200), r = resized(1100, 700);
    app.emit(w, m);
    app.emit(w, r);
  });
  EXPECT_EQ(first, (std::vector<std::string>{"create_window:main", "show:main", "set_focus:main"}));
  // The previous position of 10,20 is where the fake window stood at first. The restore without
  // saved state recorded it, and the move to 300,200 shifted it back.
  EXPECT_EQ(state::load_window_states(file()),
            (RecordMap{{"main", {1100, 700, 300, 200, 10, 20, false, true, false, false}}}));
  auto second = run([](FakeApplication&, FakeWindow&, state::WindowStateService&) {});
  EXPECT_EQ(second,
            (std::vector<std::string>{"create_window:main", "set_decorations:main:false", "set_position:main:300,200",
                                      "set_size:main:1100x700", "set_fullscreen:main", "show:main", "set_focus:main"}));
}

TEST_F(Service, HiddenAtQuitIsSavedAsNotVisibleAndNotShownNextTime) {
  // No event is sent, so the saved flag comes from the refresh at exit.
  run([](FakeApplication&, FakeWindow& w, state::WindowStateService&) { w.visible = false; });
  EXPECT_FALSE(state::load_window_states(file()).at("main").visible);
  auto next = run([](FakeApplication&, FakeWindow&, state::WindowStateService&) {});
  EXPECT_EQ(std::count(next.begin(), next.end(), "show:main"), 0);
  EXPECT_EQ(std::count(next.begin(), next.end(), "set_focus:main"), 0);
}

TEST_F(Service, MinimisedAtQuitKeepsTheGeometryFromBefore) {
  write(R"({"main": )" + record_json() + "}");
  // The window gets a tiny size and an off-screen place without any event. The refresh at exit
  // sees that it is minimised and leaves the geometry from the file.
  run([](FakeApplication&, FakeWindow& w, state::WindowStateService&) {
    w.minimized = true;
    w.position = {-32000, -32000};
    w.size = platform::PhysicalSize{160, 28};
  });
  const auto saved = state::load_window_states(file()).at("main");
  EXPECT_EQ(saved.x, 160);
  EXPECT_EQ(saved.width, 1280u);
}

TEST_F(Service, ABadFileIsAFirstStartAndIsReplacedAtExit) {
  // Three ways to be bad: a record with missing fields, bytes that are not JSON, and a label that
  // appears twice. The length of 2 is given because the first byte is a NUL, at which a plain C
  // string would end.
  for (const std::string& bad : {std::string("{\"main\": {\"width\": 5}}"), std::string("\x00\xFF", 2),
                                 R"({"main": )" + record_json() + ", \"main\": 3}"}) {
    write(bad);
    auto log = run([](FakeApplication&, FakeWindow&, state::WindowStateService&) {});
    EXPECT_EQ(log, (std::vector<std::string>{"create_window:main", "show:main", "set_focus:main"}));
    // The single record is the one taken from the window in this run; nothing of the bad file is
    // carried over.
    EXPECT_EQ(state::load_window_states(file()).size(), 1u);
  }
}

TEST_F(Service, ForeignLabelsAreWrittenBackUnchangedAndExtraFieldsAreDropped) {
  // No window named "settings" is opened in this run, so its record passes through reading and
  // writing only. The extra zoom member is skipped at reading and thus missing from the new text.
  write(R"({"settings": )" + record_json(R"(, "zoom": 2)") + R"(, "main": )" + record_json() + "}");
  run([](FakeApplication&, FakeWindow&, state::WindowStateService&) {});
  const std::string text = read();
  EXPECT_EQ(state::load_window_states(file()).at("settings"), kSaved);
  EXPECT_EQ(text.find("zoom"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(Service, TheSecondRestoreOfTheSetupStepAppliesTheSameState) {
  write(R"({"main": )" + record_json() + "}");
  run([](FakeApplication& app, FakeWindow& w, state::WindowStateService& service) {
    // The restore made during window creation is already in the log; clearing it leaves the second
    // one alone. Both ask for the same things because a restore does not change the record.
    app.log.clear();
    EXPECT_TRUE(service.restore_window(w));
    EXPECT_EQ(app.log.entries(), (std::vector<std::string>{"set_decorations:main:false", "set_position:main:160,90",
                                                           "set_size:main:1280x800", "set_fullscreen:main", "show:main",
                                                           "set_focus:main"}));
  });
}

TEST_F(Service, AFailedSaveKeepsTheOldFile) {
  const std::string old = R"({"main": )" + record_json() + "}";
  write(old);
  run([](FakeApplication&, FakeWindow& w, state::WindowStateService&) { w.failing_query["outer_position"] = true; });
  // The prepared text is not laid out the way the service writes, so equality shows that the file
  // was not rewritten at all, not even with the same values.
  EXPECT_EQ(read(), old);
}

// Runs that alternate between a system that places windows (X11) and one that never
// tells a window where it is (Wayland): the Wayland runs restore and keep size, maximised
// and full-screen state and leave the last known place in the file for the next X11 run.
TEST_F(Service, RunsWhereThePlaceIsUnknownKeepTheLastKnownOneInTheFile) {
  using Step = std::function<void(FakeApplication&, FakeWindow&)>;
  struct Run {
    const char* name;
    // Goes into the fixture before the run starts, because the fake window takes it over when it
    // is created.
    bool knows_position;
    Step during;
    std::vector<std::string> restore;  // what the restore asked of the new window
    // The record in the file after the run, which is also what the next run starts from.
    WindowRecord saved;
  };
  auto move_and_resize = [](int x, int y, std::uint32_t w, std::uint32_t h) -> Step {
    // Captures by copy, since the returned step is called long after the arguments of
    // move_and_resize are gone.
    return [=](FakeApplication& app, FakeWindow& window) {
      window.position = {x, y};
      window.size = platform::PhysicalSize{w, h};
      WindowEvent m = moved(x, y), r = resized(w, h);
      app.emit(window, m);
      app.emit(window, r);
    };
  };
  // Marks a place that was never known. It is stored like a coordinate, so the restore has to
  // recognise it and centre the window instead of moving it there.
  const std::int32_t none = state::kNoPosition;
  // The runs build on each other through the file, so their order matters. The second centres
  // 1000x700 on the primary work area: (1920 - 1000) / 2 = 460 and (1040 - 700) / 2 = 170. Its
  // move then shifts the unknown place into the previous position. In the third, the last known
  // 300,200 is also put into the previous position, because a maximised record is restored from
  // there.
  const Run runs[] = {
      {"first start on Wayland: no place to write",
       false,
       move_and_resize(0, 0, 1000, 700),
       {"show:main", "set_focus:main"},
       {1000, 700, none, none, none, none, false, true, false, false}},
      {"then on X11: no place saved, so it opens centred; where it is at exit is kept",
       true,
       move_and_resize(300, 200, 1000, 700),
       {"set_decorations:main:false", "set_position:main:460,170", "set_size:main:1000x700", "set_fullscreen:main",
        "show:main", "set_focus:main"},
       {1000, 700, 300, 200, none, none, false, true, false, false}},
      {"Wayland again: resized and maximised; the place stays the X11 one, as the place before maximising",
       false,
       [move_and_resize](FakeApplication& app, FakeWindow& window) {
         move_and_resize(0, 0, 900, 600)(app, window);
         // Set after the events: a resize while maximised is not recorded, and 900x600 would be
         // missing from the file.
         window.maximized = true;
       },
       {"set_decorations:main:false", "set_position:main:300,200", "set_size:main:1000x700", "set_fullscreen:main",
        "show:main", "set_focus:main"},
       {900, 600, 300, 200, 300, 200, true, true, false, false}},
      {"X11 again: the Wayland size and maximised state, at the X11 place",
       true,
       [](FakeApplication&, FakeWindow&) {},
       {"set_decorations:main:false", "set_position:main:300,200", "set_size:main:900x600", "maximize:main",
        "set_fullscreen:main", "show:main", "set_focus:main"},
       {900, 600, 300, 200, 300, 200, true, true, false, false}},
  };
  for (const auto& r : runs) {
    knows_position_ = r.knows_position;
    const auto log = run([&](FakeApplication& app, FakeWindow& w, state::WindowStateService&) { r.during(app, w); });
    // The first entry is the creation of the window, which is the same in each run and not part of
    // the restore.
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), r.restore) << r.name;
    EXPECT_EQ(state::load_window_states(file()).at("main"), r.saved) << r.name;
  }
}

}  // namespace
}  // namespace corvella
