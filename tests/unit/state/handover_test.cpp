// The hand-over payload, its reading in the running copy, and the single-instance slot
// of start-up on the recording fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_platform.hpp"
#include "fake_shell.hpp"
#include "lib/startup.hpp"
#include "shell/lifecycle.hpp"
#include "state/handover.hpp"
#include "state/services.hpp"

namespace corvella {
namespace {

using state::HandOver;
using namespace std::string_literals;
using testing::FakeOs;

TEST(HandOver, NamesComeFromTheIdentifier) {
  const auto n = state::instance_names("com.tarnwick.corvella");
  EXPECT_EQ(n.window_class, "com.tarnwick.corvella-sic");
  EXPECT_EQ(n.window_title, "com.tarnwick.corvella-siw");
  EXPECT_EQ(n.mutex, "com.tarnwick.corvella-sim");
  EXPECT_EQ(state::kHandOverMarker, 1542u);
}

TEST(HandOver, PayloadIsDirectoryThenArgumentsJoinedWithABarAndANul) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string payload;
  };
  auto nul = [](std::string s) { return s + '\0'; };
  const Case cases[] = {
      {"/home/ann", {"/usr/bin/corvella-desktop"}, nul("/home/ann|/usr/bin/corvella-desktop")},
      {"/home/ann", {"prog", "--x", ""}, nul("/home/ann|prog|--x|")},
      {"", {"prog"}, nul("|prog")},
      {"/tmp", {}, nul("/tmp")},
      {"C:\\Users\\Ann",
       {"C:\\Program Files\\Corvella\\corvella.exe", "\xC3\xA4"},
       nul("C:\\Users\\Ann|C:\\Program Files\\Corvella\\corvella.exe|\xC3\xA4")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::build_payload(c.cwd, c.args), c.payload) << c.cwd;
    // What is sent reads back as it was, as long as no piece holds a "|".
    EXPECT_EQ(state::parse_payload(c.payload), (HandOver{c.cwd, c.args})) << c.cwd;
  }
}

TEST(HandOver, ReadingStopsAtTheFirstNulRepairsUtf8AndSplitsAtEveryBar) {
  struct Case {
    const char* name;
    std::string data;
    HandOver expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"bytes after the NUL are not read", std::string("/d|a\0|b|c", 9), {"/d", {"a"}}},
      {"no NUL at all", "/d|a|b", {"/d", {"a", "b"}}},
      {"a bar inside an argument reads as a separator", std::string("/d|a|b|c\0", 9), {"/d", {"a", "b", "c"}}},
      {"a bar inside the directory too", std::string("/my|dir|prog\0", 13), {"/my", {"dir", "prog"}}},
      {"empty", std::string("\0", 1), {"", {}}},
      {"empty text without a NUL", "", {"", {}}},
      {"trailing bar gives an empty argument", std::string("/d|\0", 4), {"/d", {""}}},
      {"invalid UTF-8 replaced", std::string("/d\xFF|a\xC3\0", 8), {"/d" + fffd, {"a" + fffd}}},
  };
  for (const auto& c : cases) EXPECT_EQ(state::parse_payload(c.data), c.expected) << c.name;
}

// The launch's activation rides after the NUL, where a copy that reads only the text
// never looks, and never turns into an argument (a link handed over stays the argument).
TEST(HandOver, ActivationFieldsFollowTheNulAndAreReadBackOnlyWhenWellFormed) {
  using platform::LaunchActivation;
  struct Case {
    const char* name;
    std::string data;
    HandOver expected;
  };
  const std::string long_token(state::kMaxActivationBytes, 't');
  auto text = [](std::string s) { return std::string("/d|prog|corvella:open?x=1") + '\0' + s; };
  const std::vector<std::string> args{"prog", "corvella:open?x=1"};
  const Case cases[] = {
      {"none", text(""), {"/d", args, {}}},
      {"a token", text("xdg-activation-token=abc_123\0"s), {"/d", args, {"abc_123", ""}}},
      {"both, in either order",
       text("desktop-startup-id=launcher-1_TIME42\0xdg-activation-token=tok\0"s),
       {"/d", args, {"tok", "launcher-1_TIME42"}}},
      {"the last field without its NUL", text("xdg-activation-token=tok"), {"/d", args, {"tok", ""}}},
      {"the first of a name counts",
       text("xdg-activation-token=one\0xdg-activation-token=two\0"s),
       {"/d", args, {"one", ""}}},
      {"unknown names and entries without '=' are skipped",
       text("future=1\0garbage\0\0xdg-activation-token=tok\0"s),
       {"/d", args, {"tok", ""}}},
      {"empty, spaced, control or non-ASCII values are dropped",
       text("xdg-activation-token=\0desktop-startup-id=a b\0xdg-activation-token=\x01\0desktop-startup-id=\xC3\xA4\0"s),
       {"/d", args, {}}},
      {"a value of the longest length", text("xdg-activation-token=" + long_token), {"/d", args, {long_token, ""}}},
      {"one byte longer is dropped", text("xdg-activation-token=" + long_token + "t"), {"/d", args, {}}},
      {"a token-looking argument stays an argument",
       "/d|prog|xdg-activation-token=x\0"s,
       {"/d", {"prog", "xdg-activation-token=x"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(state::parse_payload(c.data), c.expected) << c.name;

  // Written the same way: only well-formed values, each after the text's NUL.
  struct Built {
    LaunchActivation activation;
    std::string payload;
    LaunchActivation read_back;
  };
  const Built built[] = {
      {{}, "/d|prog\0"s, {}},
      {{"tok", ""}, "/d|prog\0xdg-activation-token=tok\0"s, {"tok", ""}},
      {{"tok", "id_TIME7"}, "/d|prog\0xdg-activation-token=tok\0desktop-startup-id=id_TIME7\0"s, {"tok", "id_TIME7"}},
      {{"bad token", "\x01"}, "/d|prog\0"s, {}},
  };
  for (const auto& b : built) {
    EXPECT_EQ(state::build_payload("/d", {"prog"}, b.activation), b.payload);
    EXPECT_EQ(state::parse_payload(b.payload), (HandOver{"/d", {"prog"}, b.read_back}));
  }
}

TEST(HandOver, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},  // ä € 😀
      {"\xC0\x80", r + r},                                                               // overlong NUL
      {"\xE0\x80\x80", r + r + r},                                                       // overlong three bytes
      {"\xED\xA0\x80", r + r + r},                                                       // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                                               // past U+10FFFF
      {"\xE2\x82", r},                                                                   // cut short at the end
      {"\xE2\x82x", r + "x"},                                                            // cut short before ASCII
      {"\xF0\x9F\x98", r},
      {"\x80\xBF", r + r},  // lone continuation bytes
      {"\xFE\xFF", r + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(state::repair_utf8(in), out);
    EXPECT_EQ(state::is_valid_utf8(in), in == out);
  }
}

TEST(HandOver, ReceiverIgnoresForeignMarkersAndPassesTheRest) {
  std::vector<HandOver> seen;
  const state::Activation record = [&](const std::vector<std::string>& args, const std::string& cwd,
                                       const platform::LaunchActivation& activation) {
    seen.push_back({cwd, args, activation});
  };
  state::receive_hand_over(1541, std::string("/d|x\0", 5), record);
  state::receive_hand_over(0, std::string("/d|x\0", 5), record);
  EXPECT_TRUE(seen.empty());
  state::receive_hand_over(state::kHandOverMarker, std::string("/d|prog|--flag\0", 15), record);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (HandOver{"/d", {"prog", "--flag"}}));
}

TEST(HandOver, LaunchPayloadDropsADirectoryThatIsNotUtf8) {
  FakeOs::args() = {"/opt/corvella", "a|b"};
  FakeOs::cwd() = "/home/ann/\xFF";
  EXPECT_EQ(state::launch_payload(), std::string("|/opt/corvella|a|b\0", 19));
  FakeOs::cwd() = "/home/ann";
  EXPECT_EQ(state::launch_payload(), std::string("/home/ann|/opt/corvella|a|b\0", 28));
  // The launcher's activation goes along.
  FakeOs::environment() = {{"XDG_ACTIVATION_TOKEN", "tok-1"}, {"DESKTOP_STARTUP_ID", "gnome-shell-7_TIME9"}};
  EXPECT_EQ(state::launch_payload(),
            "/home/ann|/opt/corvella|a|b\0xdg-activation-token=tok-1\0desktop-startup-id=gnome-shell-7_TIME9\0"s);
  FakeOs::environment().clear();
}

// The real start-up slot: the first copy keeps its guard and brings the main window
// forward on each hand-over; the arguments and directory have no effect.
TEST(HandOver, FirstCopyShowsRestoresAndFocusesItsWindowOnEachHandOver) {
  testing::FakeShell shell;
  FakeOs::instance_role() = platform::InstanceClaim::Role::First;
  FakeOs::args() = {"/usr/bin/corvella-desktop"};
  FakeOs::cwd() = "/home/ann";
  const auto slots = lib::service_registrations();
  ASSERT_EQ(slots.front().name, "single-instance");
  ASSERT_TRUE(slots.front().start(shell.handle));
  EXPECT_NE(lib::registered_services().single_instance, nullptr);
  EXPECT_EQ(FakeOs::log().entries(),
            std::vector<std::string>{"claim:com.tarnwick.corvella-sim:1542:/home/ann|/usr/bin/corvella-desktop$"});
  shell.main().visible = false;
  shell.main().minimized = true;
  for (int i = 0; i < 2; ++i) {
    shell.app.log.clear();
    FakeOs::receiver()(state::kHandOverMarker, std::string("/x|prog|--ignored\0", 18));
    EXPECT_EQ(shell.app.log.entries(), (std::vector<std::string>{"show:main", "unminimize:main", "set_focus:main"}));
  }
  // With the later launch's activation, the window is given it before it is focused.
  shell.app.log.clear();
  FakeOs::receiver()(state::kHandOverMarker, "/x|prog\0xdg-activation-token=tok\0"s);
  EXPECT_EQ(shell.app.log.entries(),
            (std::vector<std::string>{"activation:main:tok:", "show:main", "unminimize:main", "set_focus:main"}));
  EXPECT_TRUE(shell.main().visible);
  EXPECT_FALSE(shell.main().minimized);
  shell.app.log.clear();
  FakeOs::receiver()(7, std::string("/x|prog\0", 8));
  EXPECT_TRUE(shell.app.log.entries().empty());
  lib::registered_services().single_instance.reset();
}

TEST(HandOver, UnguardedCopyRunsOnWithoutAGuard) {
  testing::FakeShell shell;
  FakeOs::instance_role() = platform::InstanceClaim::Role::Unguarded;
  ASSERT_TRUE(lib::service_registrations().front().start(shell.handle));
  EXPECT_EQ(lib::registered_services().single_instance, nullptr);
  EXPECT_TRUE(shell.app.log.entries().empty());
  FakeOs::instance_role() = platform::InstanceClaim::Role::First;
}

// A launch that handed over ends with 0 inside its first service: no window, no tray,
// no other service.
TEST(HandOverDeathTest, ForwardingLaunchEndsWithZeroBeforeAnythingElse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::FakeApplication fake;
        FakeOs::instance_role() = platform::InstanceClaim::Role::Forwarded;
        lib::Builder builder;
        builder.services = lib::service_registrations();
        builder.services.insert(builder.services.begin() + 1, {"after", [](const shell::AppHandle&) -> Result<void> {
                                                                 std::fputs("a later service started\n", stderr);
                                                                 std::_Exit(3);
                                                               }});
        builder.setup = &lib::setup_shell;
        lib::run_with(std::move(builder),
                      [&fake](platform::AppOptions) { return std::make_unique<testing::BorrowedApplication>(fake); });
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvella

namespace corvella {
namespace {

// The window-state slot of start-up: the main window is restored while it is created and
// once more by the setup step, before the menu and the tray exist.
TEST(WindowStateSlot, MainWindowIsRestoredTwiceBeforeTheMenu) {
  const auto root = std::filesystem::temp_directory_path() / "corvella-slot-test";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "com.tarnwick.corvella");
  std::ofstream(root / "com.tarnwick.corvella" / ".window-state.json")
      << R"({"main": [1100, 700, 300, 200, 300, 200, false, false, false, false]})";
  FakeOs::config_root() = root;
  FakeOs::instance_role() = platform::InstanceClaim::Role::First;
  testing::FakeApplication fake;
  // The loop ends after the setup step: the exit handlers run while the application lives.
  fake.post([&fake] {
    for (auto& fn : fake.exit_handlers) fn();
  });
  lib::Builder builder;
  builder.services = lib::service_registrations();
  // No start-up update: its task would outlive the fake application this test owns.
  std::erase_if(builder.services, [](const lib::ServiceRegistration& s) { return s.name == "updater"; });
  builder.setup = &lib::setup_shell;
  EXPECT_EQ(
      lib::run_with(std::move(builder),
                    [&fake](platform::AppOptions) { return std::make_unique<testing::BorrowedApplication>(fake); }),
      0);
  std::vector<std::string> seen;
  for (const auto& e : fake.log.entries())
    if (e.starts_with("create_window") || e.starts_with("set_size") || e == "set_menu" || e.starts_with("create_tray"))
      seen.push_back(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"create_window:main", "set_size:main:1100x700", "set_size:main:1100x700",
                                            "set_menu", "create_tray:main-tray"}));
  // At the end of the loop the state was written back, refreshed from the window (the
  // fake has no monitors, so the saved place was not applied and the window's own stays).
  EXPECT_EQ(state::load_window_states(root / "com.tarnwick.corvella" / ".window-state.json").at("main"),
            (state::WindowRecord{1100, 700, 10, 20, 300, 200, false, true, false, false}));
  FakeOs::config_root().clear();
  lib::registered_services().single_instance.reset();
  lib::registered_services().window_state.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace corvella
