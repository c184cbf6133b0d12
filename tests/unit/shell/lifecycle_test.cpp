// Closing hides the main window, a second launch brings it forward, and the quit paths
// end with exit code 0 even when the event loop cannot be asked to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/context.hpp"
#include "fake_shell.hpp"
#include "shell/app_links.hpp"
#include "shell/app_menu.hpp"
#include "shell/lifecycle.hpp"
#include "shell/main_window.hpp"
#include "shell/recovery.hpp"
#include "shell/tray.hpp"

namespace corvella {
namespace {

using platform::WindowEvent;
using testing::FakeApplication;
using Log = std::vector<std::string>;

const config::Context& context() { return testing::shipped_context(); }

struct Shell {
  FakeApplication app;
  shell::AppHandle handle{&app, &context()};
  Shell() {
    app.add_window_event_handler(
        [this](platform::Window& w, WindowEvent& e) { shell::handle_window_event(handle, w, e); });
  }
  testing::FakeWindow& window(const std::string& label) {
    if (!app.windows.contains(label)) {
      platform::WindowOptions o;
      o.label = label;
      (void)app.create_window(o);
    }
    app.log.clear();
    return *app.windows.at(label);
  }
};

TEST(Lifecycle, EveryCloseOfTheMainWindowHidesIt) {
  Shell s;
  auto& main = s.window("main");
  main.request_close();  // the loader's close button and the page's close() take this path
  EXPECT_EQ(s.app.log.entries(), (Log{"request_close:main", "hide:main"}));
  EXPECT_FALSE(main.visible);

  // The system's close: the backend hands the event straight to the handlers.
  s.app.log.clear();
  platform::CloseRequest request;
  WindowEvent event{WindowEvent::Kind::CloseRequested, &request};
  s.app.emit(main, event);
  EXPECT_TRUE(request.cancelled);
  EXPECT_EQ(s.app.log.entries(), Log{"hide:main"});
}

TEST(Lifecycle, WithoutATrayHostClosingMinimisesInstead) {
  // Asked at each close: the host may come and go while the shell runs.
  struct Step {
    bool host;
    Log log;
    bool visible, minimized;
  };
  const Step steps[] = {
      {false, {"request_close:main", "minimize:main"}, true, true},
      {true, {"request_close:main", "hide:main"}, false, true},
      {false, {"request_close:main", "minimize:main"}, false, true},
  };
  Shell s;
  auto& main = s.window("main");
  for (const auto& step : steps) {
    s.app.log.clear();
    s.app.tray_host = step.host;
    main.request_close();
    EXPECT_EQ(s.app.log.entries(), step.log) << "host " << step.host;
    EXPECT_EQ(main.visible, step.visible);
    EXPECT_EQ(main.minimized, step.minimized);
  }
  // The system's close is cancelled the same way.
  s.app.tray_host = false;
  platform::CloseRequest request;
  WindowEvent event{WindowEvent::Kind::CloseRequested, &request};
  s.app.emit(main, event);
  EXPECT_TRUE(request.cancelled);
  // A second launch still brings it all the way back.
  s.app.log.clear();
  shell::handle_second_launch(s.handle, {}, "/");
  EXPECT_EQ(s.app.log.entries(), (Log{"show:main", "unminimize:main", "set_focus:main"}));
  EXPECT_FALSE(main.minimized);
}

TEST(Lifecycle, CloseIsCancelledEvenWhenHidingFails) {
  Shell s;
  auto& main = s.window("main");
  main.failing["hide"] = true;
  main.request_close();
  EXPECT_EQ(s.app.log.entries(), (Log{"request_close:main", "hide:main"}));
  EXPECT_TRUE(main.visible);
}

TEST(Lifecycle, OtherWindowsCloseAsNormal) {
  Shell s;
  for (const char* label : {"other", "Main", "main ", "mai"}) {
    SCOPED_TRACE(label);
    auto& w = s.window(label);
    w.request_close();
    EXPECT_EQ(s.app.log.entries(), (Log{std::string("request_close:") + label, std::string("closed:") + label}));
  }
}

TEST(Lifecycle, OnlyCloseRequestsAreHandled) {
  Shell s;
  auto& main = s.window("main");
  platform::CloseRequest request;
  for (auto kind :
       {WindowEvent::Kind::Moved, WindowEvent::Kind::Resized, WindowEvent::Kind::Focused, WindowEvent::Kind::Unfocused,
        WindowEvent::Kind::ScaleFactorChanged, WindowEvent::Kind::ThemeChanged, WindowEvent::Kind::Destroyed}) {
    // Even with a close record attached by mistake, nothing is cancelled.
    WindowEvent event{kind, &request};
    s.app.emit(main, event);
  }
  EXPECT_FALSE(request.cancelled);
  EXPECT_TRUE(s.app.log.entries().empty());
}

TEST(Lifecycle, SecondLaunchShowsTheWindowAndIgnoresItsArguments) {
  Shell s;
  auto& main = s.window("main");
  main.visible = false;
  main.minimized = true;
  main.failing["show"] = true;  // a failure never stops the next request
  shell::handle_second_launch(s.handle, {"corvella-desktop", "--new-window", "https://evil.example/"}, "/tmp");
  EXPECT_EQ(s.app.log.entries(), (Log{"show:main", "unminimize:main", "set_focus:main"}));
  EXPECT_TRUE(main.scripts.empty());
  EXPECT_FALSE(main.minimized);
}

TEST(Lifecycle, HideThenShowKeepsTheSameWindow) {
  Shell s;
  auto& main = s.window("main");
  main.request_close();
  shell::handle_tray_click(s.handle, platform::TrayEvent{});
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(s.app.windows.size(), 1u);
  EXPECT_EQ(s.app.log.entries(),
            (Log{"request_close:main", "hide:main", "show:main", "unminimize:main", "set_focus:main"}));
}

void record_end(int code) { testing::FakeOs::log().add("end:" + std::to_string(code)); }

TEST(Lifecycle, QuitEndsTheLoopWithZero) {
  Shell s;
  s.window("main").visible = false;
  testing::FakeOs::log().clear();
  shell::quit_application(s.handle, 0, &record_end);
  EXPECT_EQ(s.app.log.entries(), Log{"exit:0"});
  EXPECT_EQ(s.app.exit_code, 0);
  EXPECT_FALSE(s.app.cleaned_up);
  EXPECT_TRUE(testing::FakeOs::log().entries().empty());
}

TEST(Lifecycle, UndeliverableExitCleansUpThenEnds) {
  Shell s;
  s.app.exit_fails = true;
  s.app.log.clear();
  testing::FakeOs::log().clear();
  shell::quit_application(s.handle, 0, &record_end);
  EXPECT_EQ(s.app.log.entries(), (Log{"exit:0", "cleanup"}));
  EXPECT_EQ(testing::FakeOs::log().entries(), Log{"end:0"});
}

TEST(LifecycleDeathTest, UndeliverableExitEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The real ending, through the tray's quit entry.
  EXPECT_EXIT(
      {
        Shell s;
        s.app.exit_fails = true;
        shell::handle_tray_menu(s.handle, "quit");
        std::fputs("quit returned\n", stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Lifecycle, ThePlatformLoopEndsWithTheQuitCode) {
  // Quit from the tray inside a running loop: the loop's result is the process's code.
  Shell s;
  s.window("main");
  const int code = s.app.run([&] { shell::handle_tray_menu(s.handle, "quit"); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.app.log.entries(), (Log{"run", "exit:0"}));
}

// A link a launch carries opens in the window when the hosted app shows there, and is
// otherwise held until the app has loaded; a refused one changes nothing.
TEST(Lifecycle, ALinkOpensOnceTheAppHasLoaded) {
  const std::string app = "https://" + context().hosts().app;
  const std::string link = "corvella://app/tasks/42?x=1#n";
  const std::string target = app + "/tasks/42?x=1#n";
  struct Case {
    const char* name;
    std::string shown;  // the main window's page
    std::vector<std::string> args;
    Log at_launch;
    Log once_loaded;  // after the app's page has loaded
  };
  const Log bring_forward{"show:main", "unminimize:main", "set_focus:main"};
  auto with = [](Log log, const std::string& entry) {
    log.push_back(entry);
    return log;
  };
  const std::vector<Case> cases{
      {"app showing",
       app + "/home",
       {"corvella-desktop", link},
       with(bring_forward, "load_url:" + target + ":main"),
       {}},
      {"loader showing",
       shell::loader_url(),
       {"corvella-desktop", link},
       bring_forward,
       {"load_url:" + target + ":main"}},
      {"no link", app + "/home", {"corvella-desktop", "--flag"}, bring_forward, {}},
      {"other host", app + "/home", {"corvella-desktop", "corvella://evil/x"}, bring_forward, {}},
      {"web link", app + "/home", {"corvella-desktop", "https://evil.example/"}, bring_forward, {}},
      {"climbing", shell::loader_url(), {"corvella-desktop", "corvella://app/../x"}, bring_forward, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApplication fake;
    shell::AppHandle handle{&fake, &context()};
    handle.links = std::make_shared<shell::PendingLink>();
    platform::WindowOptions o;
    o.label = "main";
    o.url = c.shown;
    (void)fake.create_window(o);
    fake.log.clear();
    shell::handle_second_launch(handle, c.args, "/");
    EXPECT_EQ(fake.log.entries(), c.at_launch);
    fake.log.clear();
    // A page that is not the app's, or an app page only committed, does not release a
    // held link; the app's finished page does, once.
    using platform::PageLoad;
    shell::main_page_loaded(handle, PageLoad::Finished, shell::loader_url());
    shell::main_page_loaded(handle, PageLoad::Committed, app + "/login");
    EXPECT_EQ(fake.log.entries(), Log{});
    shell::main_page_loaded(handle, PageLoad::Finished, app + "/login");
    shell::main_page_loaded(handle, PageLoad::Finished, app + "/login");
    EXPECT_EQ(fake.log.entries(), c.once_loaded);
  }
}

}  // namespace
}  // namespace corvella
