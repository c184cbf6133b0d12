// Start-up order and fatal failures, on the recording fake of the window shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "fake_platform.hpp"
#include "lib/startup.hpp"
#include "lib/updater.hpp"
#include "platform/local_origin.hpp"
#include "platform/runtime.hpp"
#include "shell/lifecycle.hpp"

namespace corvella {
namespace {

using testing::BorrowedApplication;
using testing::FakeApplication;

// Index of the first matching entry, or -1 when there is none. Later repeats of the same entry are
// not seen.
std::ptrdiff_t position(const std::vector<std::string>& log, const std::string& entry) {
  auto it = std::find(log.begin(), log.end(), entry);
  return it == log.end() ? -1 : it - log.begin();
}

// Adds an entry when the factory is called, which lets a test place the platform's creation among
// the other start-up steps. The lambda holds the fake by reference, so the fake must outlive the
// run.
lib::PlatformFactory borrow(FakeApplication& fake) {
  return [&fake](platform::AppOptions options) {
    fake.log.add("platform:" + options.identifier + ":" + options.local_scheme +
                 (options.theme == platform::Theme::Dark ? ":dark" : ":light"));
    return std::make_unique<BorrowedApplication>(fake);
  };
}

// Comparing whole vectors fixes the number of services as well as their order, so adding or moving
// one means changing this list.
TEST(Startup, ServiceSlotsInRegistrationOrder) {
  const auto services = lib::service_registrations();
  std::vector<std::string> names;
  for (const auto& s : services) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "updater", "notification", "opener", "window-state"}));
}

TEST(Startup, ServicesStartInOrderThenTheLoopRunsTheSetupStep) {
  FakeApplication fake;
  lib::Builder builder;
  for (const char* name : {"one", "two", "three"})
    builder.services.push_back({name, [&fake, name](const shell::AppHandle& h) {
                                  EXPECT_NE(h.context, nullptr);
                                  fake.log.add(std::string("start:") + name);
                                  return Result<void>();
                                }});
  // A slot without a start function has to be passed over: the run below must still return 0.
  builder.services.push_back({"empty-slot", nullptr});
  builder.window_event_handlers.push_back(&shell::handle_window_event);
  builder.setup = &lib::setup_shell;
  EXPECT_EQ(lib::run_with(std::move(builder), borrow(fake)), 0);

  const auto log = fake.log.entries();
  // The platform starts in the theme the main window is made with (GTK loads one theme).
  const std::string platform_entry =
      "platform:com.tarnwick.corvella:" + std::string(platform::local_origin().scheme) + ":dark";
  // Only the relative order is checked; other entries may sit in between. This also pins the event
  // handler's registration ahead of the first service, and the services ahead of the loop.
  const std::initializer_list<std::string> order = {
      platform_entry, "window_event_handler", "start:one", "start:two", "start:three",
      "run",          "create_window:main",   "set_menu"};
  // Starts below the first valid index, so an entry at position 0 counts as in order.
  std::ptrdiff_t last = -1;
  for (const std::string& entry : order) {
    const auto at = position(log, entry);
    ASSERT_GE(at, 0) << entry;
    EXPECT_GT(at, last) << entry << " is out of order";
    last = at;
  }
  // The main window is on the loader page with the bridge attached.
  auto main = fake.windows.at("main");
  EXPECT_EQ(main->options().url, platform::local_origin_text() + "/index.html");
  EXPECT_EQ(main->options().theme, platform::Theme::Dark);
  EXPECT_EQ(main->options().invoke_key.size(), 20u);
  EXPECT_TRUE(main->options().on_ipc);
  EXPECT_TRUE(main->options().on_navigation);
  ASSERT_GE(main->options().init_scripts.size(), 5u);
  // The first init script has to carry this window's own key, so script order matters here. The
  // size check above guards the index.
  EXPECT_NE(main->options().init_scripts[0].source.find(main->options().invoke_key), std::string::npos);
  // The app menu bar reads File, Edit, View, Help.
  std::vector<std::string> bar;
  for (const auto& item : fake.menu) bar.push_back(item.label);
  EXPECT_EQ(bar, (std::vector<std::string>{"File", "Edit", "View", "Help"}));
}

TEST(Startup, EachLaunchHasItsOwnInvokeKey) {
  std::string keys[2];
  for (auto& key : keys) {
    // A fresh fake for each launch, because a second window labelled main in the same fake would
    // be refused. Both launches share one process, so a key cached for the whole process would
    // fail this test.
    FakeApplication fake;
    lib::Builder builder;
    builder.setup = &lib::setup_shell;
    lib::run_with(std::move(builder), borrow(fake));
    key = fake.windows.at("main")->options().invoke_key;
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(Startup, ContextIsBuiltOnItsOwnThread) {
  auto context = lib::create_context_on_thread();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->identifier(), "com.tarnwick.corvella");
}

using StartupDeathTest = ::testing::Test;

TEST(StartupDeathTest, FatalFailuresPrintTheirMessageAndEndAbnormally) {
  // This style runs the binary again for each death check instead of continuing from a bare fork,
  // which matters because other tests in this binary start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern must match all of stderr, so an extra line of output fails the check. It
  // also fails if run_with() returns instead of ending the process with code 1.
  EXPECT_EXIT(
      {
        FakeApplication fake;
        lib::Builder builder;
        builder.services.push_back({"updater", [](const shell::AppHandle&) -> Result<void> {
                                      return fail("plugins.updater: missing field `pubkey`");
                                    }});
        lib::run_with(std::move(builder), borrow(fake));
      },
      ::testing::ExitedWithCode(1),
      "^error while running Corvella desktop: plugins.updater: missing field `pubkey`\n$");

  EXPECT_EXIT(
      {
        FakeApplication fake;
        fake.fail_create = true;
        lib::Builder builder;
        builder.setup = &lib::setup_shell;
        lib::run_with(std::move(builder), borrow(fake));
      },
      ::testing::ExitedWithCode(1),
      "^Failed to setup app: error encountered during setup hook: window creation failed\n$");

  // Here the window is created and the menu then fails, so a later setup step must be as fatal as
  // the first.
  EXPECT_EXIT(
      {
        FakeApplication fake;
        fake.fail_menu = true;
        lib::Builder builder;
        builder.setup = &lib::setup_shell;
        lib::run_with(std::move(builder), borrow(fake));
      },
      ::testing::ExitedWithCode(1), "^Failed to setup app: error encountered during setup hook: menu failed\n$");
}

TEST(Startup, TheRestartedShellIsStartedByAnOrdinaryWorkerNotTheBackgroundTask) {
  // The update task runs at background priority; the new process must not inherit it.
  std::promise<std::thread::id> task_thread;
  platform::Runtime::spawn_background([&task_thread] {
    lib::start_restarted_shell({"/opt/corvella/corvella-desktop", {"--flag"}});
    task_thread.set_value(std::this_thread::get_id());
  });
  auto f = task_thread.get_future();
  // The time limit turns a task that never finishes into a failure instead of a hang.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::thread::id background = f.get();
  EXPECT_NE(testing::FakeOs::last_spawn_thread(), background);
  // A default id stands for no thread. Without this check, the one above would also pass if no
  // process had been started.
  EXPECT_NE(testing::FakeOs::last_spawn_thread(), std::thread::id());
  const auto entries = testing::FakeOs::log().entries();
  // The log isn't cleared in this test, so the exact count relies on no earlier test in the
  // process starting the same program.
  EXPECT_EQ(std::ranges::count(entries, std::string("spawn:/opt/corvella/corvella-desktop")), 1);
}

}  // namespace
}  // namespace corvella
