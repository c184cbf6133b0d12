// The recovery policy after engine process failures: what each kind of failure takes,
// what the window loads again, and the guard against crash loops; then the shell's use of
// it for Reload, quick-create and the bridge's invoke key.
#include "shell/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "shell/app_menu.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation.hpp"
#include "shell/tray.hpp"

namespace corvella {
namespace {

using platform::ProcessFailure;
using Action = platform::Recovery::Action;
using Policy = shell::RecoveryPolicy;

const config::Hosts kHosts{"app.corvella.app", "corvella.app", "www.corvella.app"};

constexpr auto Crashed = ProcessFailure::Crashed;
constexpr auto Memory = ProcessFailure::MemoryLimit;
constexpr auto Terminated = ProcessFailure::Terminated;
constexpr auto Hung = ProcessFailure::Unresponsive;
constexpr auto Browser = ProcessFailure::BrowserExited;
constexpr auto Frame = ProcessFailure::FrameProcessExited;
constexpr auto Other = ProcessFailure::OtherProcess;

constexpr const char* kApp = "https://app.corvella.app/board/7?tab=1";
const std::string kLoader = shell::loader_url();
const std::string kStopped = shell::error_view_url(Policy::kStoppedMessage);

// One event at a time offset: a commit of `url`, or a failure with what it should take.
struct Step {
  int at_seconds;
  const char* commit = nullptr;
  ProcessFailure failure = Crashed;
  Action want = Action::Ignore;
  std::string want_url = {};
};

Step commit(int at, const char* url) { return {at, url}; }
Step fail(int at, ProcessFailure f, Action want, std::string url = {}) {
  return {at, nullptr, f, want, std::move(url)};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const std::vector<Case> kCases = {
    // Every kind of failure of the page's own process loads the app again.
    {"crash with the app shown", {commit(0, kApp), fail(1, Crashed, Action::Load, kApp)}},
    {"memory limit", {commit(0, kApp), fail(1, Memory, Action::Load, kApp)}},
    {"terminated through the API", {commit(0, kApp), fail(1, Terminated, Action::Load, kApp)}},
    {"unresponsive", {commit(0, kApp), fail(1, Hung, Action::Load, kApp)}},
    // The browser process takes the view with it: a new one, then the same page.
    {"browser process exited", {commit(0, kApp), fail(1, Browser, Action::Recreate, kApp)}},
    // Processes the engine brings back itself: nothing, and they do not count.
    {"frame and other processes",
     {commit(0, kApp), fail(1, Frame, Action::Ignore), fail(2, Other, Action::Ignore), fail(3, Frame, Action::Ignore),
      fail(4, Other, Action::Ignore), fail(5, Crashed, Action::Load, kApp)}},
    // Before the app has loaded, the loader starts its checks again.
    {"still on the loader", {commit(0, kLoader.c_str()), fail(1, Crashed, Action::Load, kLoader)}},
    {"nothing committed yet", {fail(0, Crashed, Action::Load, kLoader)}},
    {"on the error view", {commit(0, kStopped.c_str()), fail(1, Crashed, Action::Load, kLoader)}},
    {"on a marketing page (not the app)",
     {commit(0, "https://corvella.app/pricing"), fail(1, Crashed, Action::Load, kLoader)}},
    {"the app moved on before the crash",
     {commit(0, kApp), commit(5, "https://app.corvella.app/inbox"),
      fail(6, Crashed, Action::Load, "https://app.corvella.app/inbox")}},
    // The guard: three automatic loads in 60 s, the fourth failure shows the error view.
    {"fourth failure within a minute",
     {commit(0, kApp), fail(1, Crashed, Action::Load, kApp), commit(2, kApp), fail(10, Memory, Action::Load, kApp),
      commit(11, kApp), fail(20, Hung, Action::Load, kApp), commit(21, kApp), fail(30, Crashed, Action::Load, kStopped),
      // Once given up, a failure of the error view itself stays on it.
      commit(31, kStopped.c_str()), fail(40, Crashed, Action::Load, kStopped)}},
    {"the browser process counts too",
     {commit(0, kApp), fail(1, Browser, Action::Recreate, kApp), fail(2, Crashed, Action::Load, kApp),
      fail(3, Crashed, Action::Load, kApp), fail(4, Browser, Action::Recreate, kStopped)}},
    // The window slides: a load leaves the count 60 s after it was made.
    {"failures spread over more than a minute",
     {commit(0, kApp), fail(0, Crashed, Action::Load, kApp), fail(30, Crashed, Action::Load, kApp),
      fail(59, Crashed, Action::Load, kApp), fail(60, Crashed, Action::Load, kApp),
      fail(61, Crashed, Action::Load, kStopped), fail(90, Crashed, Action::Load, kApp)}},
    {"given up, then quiet for a minute",
     {commit(0, kApp), fail(0, Crashed, Action::Load, kApp), fail(1, Crashed, Action::Load, kApp),
      fail(2, Crashed, Action::Load, kApp), fail(3, Crashed, Action::Load, kStopped),
      commit(4, "https://app.corvella.app/login"), fail(62, Crashed, Action::Load, "https://app.corvella.app/login")}},
};

TEST(RecoveryPolicy, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Policy::Clock::time_point now{};
    Policy policy(kHosts, [&now] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      now = Policy::Clock::time_point{} + std::chrono::seconds(step.at_seconds);
      if (step.commit) {
        policy.on_committed(step.commit);
        EXPECT_TRUE(policy.page_alive());
        continue;
      }
      const bool was_alive = policy.page_alive();
      const auto decision = policy.on_process_failed(step.failure);
      EXPECT_EQ(decision.action, step.want);
      EXPECT_EQ(decision.url, step.want_url);
      EXPECT_EQ(decision.gave_up, step.want_url == kStopped && step.want != Action::Ignore);
      // A page is gone until the next commit; the engine's own recoveries change nothing.
      EXPECT_EQ(policy.page_alive(), step.want == Action::Ignore && was_alive);
    }
  }
}

// The shell around the policy: Reload, quick-create and the bridge after a failure.
struct RecoveringShell : testing::FakeShell {
  Policy::Clock::time_point now{};
  RecoveringShell() {
    handle.recovery = std::make_shared<Policy>(kHosts, [this] { return now; });
  }
};

TEST(RecoveryPolicy, ReloadRunsScriptInALivePageAndLoadsAfreshWithoutOne) {
  RecoveringShell s;
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kApp);
  shell::handle_app_menu(s.handle, "reload");
  EXPECT_EQ(s.app.log.entries(), (std::vector<std::string>{"eval:main:window.location.reload()"}));

  s.app.log.clear();
  (void)shell::recover_main_window(s.handle, Crashed);
  shell::handle_app_menu(s.handle, "reload");
  EXPECT_EQ(s.app.log.entries(), (std::vector<std::string>{std::string("load_url:") + kApp + ":main"}));

  // Once a page commits again, Reload is the script again.
  s.app.log.clear();
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kApp);
  shell::handle_app_menu(s.handle, "reload");
  EXPECT_EQ(s.app.log.entries(), (std::vector<std::string>{"eval:main:window.location.reload()"}));
}

TEST(RecoveryPolicy, QuickCreateAfterACrashReachesTheAppOnceItIsBack) {
  RecoveringShell s;
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kApp);
  (void)shell::recover_main_window(s.handle, Crashed);
  s.main().visible = false;
  s.app.log.clear();
  shell::handle_tray_menu(s.handle, "new_task");
  shell::handle_tray_menu(s.handle, "new_event");
  // The window comes forward at once; no script runs in a page that is not there.
  EXPECT_EQ(s.app.log.entries(), (std::vector<std::string>{"show:main", "unminimize:main", "set_focus:main",
                                                           "show:main", "unminimize:main", "set_focus:main"}));
  EXPECT_TRUE(s.main().visible);

  // The loader's page finishing is not the app; the app's is, and gets the latest once.
  s.app.log.clear();
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kLoader);
  shell::main_page_loaded(s.handle, platform::PageLoad::Finished, kLoader);
  EXPECT_TRUE(s.app.log.entries().empty());
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kApp);
  shell::main_page_loaded(s.handle, platform::PageLoad::Finished, kApp);
  shell::main_page_loaded(s.handle, platform::PageLoad::Finished, kApp);
  EXPECT_EQ(s.app.log.entries(),
            (std::vector<std::string>{"eval:main:" + std::string(shell::kQuickCreateEventScript)}));
}

TEST(RecoveryPolicy, AHeldQuickCreateIsDroppedWhenTheGuardGivesUp) {
  RecoveringShell s;
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kApp);
  for (int i = 0; i < Policy::kMaxAutomaticLoads; ++i) (void)shell::recover_main_window(s.handle, Crashed);
  shell::handle_tray_menu(s.handle, "new_task");
  const auto last = shell::recover_main_window(s.handle, Crashed);
  EXPECT_EQ(last.url, kStopped);
  s.app.log.clear();
  shell::main_page_loaded(s.handle, platform::PageLoad::Committed, kApp);
  shell::main_page_loaded(s.handle, platform::PageLoad::Finished, kApp);
  EXPECT_TRUE(s.app.log.entries().empty());
}

TEST(RecoveryPolicy, ARecoveryGivesTheNewPageAFreshInvokeKey) {
  RecoveringShell s;
  bridge::Router router(s.handle.config().permissions(), "first-key", platform::local_origin(),
                        [](std::function<void()> f) { f(); });
  s.handle.router = &router;
  s.handle.resources = std::make_shared<bridge::ResourceTable>();
  const auto rid = s.handle.resources->add(std::make_shared<int>(7));

  // The engine's own recoveries keep everything.
  EXPECT_EQ(shell::recover_main_window(s.handle, Frame).action, Action::Ignore);
  EXPECT_EQ(router.invoke_key(), "first-key");
  EXPECT_NE(s.handle.resources->get(rid), nullptr);

  const auto recovery = shell::recover_main_window(s.handle, Crashed);
  EXPECT_EQ(recovery.action, Action::Load);
  EXPECT_NE(router.invoke_key(), "first-key");
  ASSERT_TRUE(recovery.init_scripts);
  EXPECT_EQ(recovery.init_scripts->size(),
            shell::page_init_scripts(s.handle.config(), router.invoke_key(), "main").size());
  bool has_new_key = false;
  for (const auto& script : *recovery.init_scripts) {
    EXPECT_EQ(script.source.find("first-key"), std::string::npos);
    has_new_key = has_new_key || script.source.find(router.invoke_key()) != std::string::npos;
  }
  EXPECT_TRUE(has_new_key);
  // The dead page's handles are released with it.
  EXPECT_EQ(s.handle.resources->get(rid), nullptr);
}

}  // namespace
}  // namespace corvella
