// What every backend's Application leaves to the shared core: handlers, windows by
// label, the local origin's answers.
#include "platform/app_core.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_platform.hpp"

namespace corvella::platform {
namespace {

TEST(AppHandlers, OneThatThrowsLeavesTheOthersRunningAndEachListRunsItsOwn) {
  AppHandlers handlers;
  // The handlers append here as they run, so one list shows both which of them ran and in what
  // order across the three kinds.
  std::vector<std::string> ran;
  const auto boom = [] { throw std::runtime_error("boom"); };
  handlers.on_exit([&] { ran.push_back("exit 1"); });
  handlers.on_exit(boom);
  handlers.on_exit([&] { ran.push_back("exit 3"); });
  handlers.add_window_event_handler([&](Window&, WindowEvent&) { ran.push_back("event 1"); });
  // Throws an int, not a std::exception: a dispatch that caught only the latter would never reach
  // event 3.
  handlers.add_window_event_handler([&](Window&, WindowEvent&) { throw 42; });
  handlers.add_window_event_handler([&](Window& w, WindowEvent&) { ran.push_back("event 3 " + w.label()); });
  // The thrower comes first here, so "created main" is recorded only if the loop goes on past it.
  handlers.on_window_created([&](Window&) { throw std::logic_error("no"); });
  handlers.on_window_created([&](Window& w) { ran.push_back("created " + w.label()); });

  testing::FakeLog log;
  testing::FakeWindow window({.label = "main"}, log);
  WindowEvent event{WindowEvent::Kind::Focused};
  handlers.window_created(window);
  handlers.dispatch_window_event(window, event);
  handlers.run_exit_handlers();
  handlers.run_exit_handlers();  // a quit after a forced clean-up: once per process
  // The exit entries stand here once although run_exit_handlers was called twice. The kinds follow
  // the order of the calls above, not of registration.
  EXPECT_EQ(ran, (std::vector<std::string>{"created main", "event 1", "event 3 main", "exit 1", "exit 3"}));
}

TEST(WindowRegistry, LabelsAreUniqueAndFound) {
  // The registry is a template, and a type with a label() is enough for it here, so no fake window
  // has to be built.
  struct W {
    std::string name;
    const std::string& label() const { return name; }
  };
  WindowRegistry<W> windows;
  ASSERT_TRUE(windows.check_free("main"));
  windows.add(std::make_shared<W>(W{"main"}));
  const auto taken = windows.check_free("main");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "a window with label `main` already exists");
  EXPECT_TRUE(windows.check_free("other"));
  EXPECT_EQ(windows.find("main")->name, "main");
  EXPECT_EQ(windows.find("other"), nullptr);
  EXPECT_TRUE(windows.any([](const W& w) { return w.name == "main"; }));
  windows.clear();
  EXPECT_EQ(windows.find("main"), nullptr);
}

TEST(AnswerAsset, ServedFoundOrAPlainNotFoundNamingThePath) {
  // The handler can end in three ways: an asset, nullopt or an exception. answer_asset turns the
  // last two into the same 404.
  const AssetHandler assets = [](std::string_view path) -> std::optional<Asset> {
    if (path == "/index.html") return Asset{"text/html; charset=utf-8", {'<', 'p', '>'}};
    if (path == "/empty.css") return Asset{"text/css", {}};
    if (path == "/broken") throw std::runtime_error("handler failed");
    return std::nullopt;
  };
  struct Case {
    AssetHandler handler;
    std::string_view path;
    int status;
    std::string_view mime, body;
  };
  // An empty body is still a 200: what counts is that an Asset came back, not its size. The last
  // row has no handler at all and must give a 404 rather than a call through null.
  const Case cases[] = {
      {assets, "/index.html", 200, "text/html; charset=utf-8", "<p>"},
      {assets, "/empty.css", 200, "text/css", ""},
      {assets, "/missing.js", 404, "text/plain; charset=utf-8", "Not found: /missing.js\n"},
      {assets, "/broken", 404, "text/plain; charset=utf-8", "Not found: /broken\n"},
      {nullptr, "/index.html", 404, "text/plain; charset=utf-8", "Not found: /index.html\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const auto r = answer_asset(c.handler, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.status == 200 ? "OK" : "Not Found");
    EXPECT_EQ(r.mime_type, c.mime);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body);
  }
}

TEST(IsWebUrl, OnlyHttpAndHttps) {
  for (std::string_view url : {"https://app.corvella.app/", "http://localhost:8080/x"})
    EXPECT_TRUE(is_web_url(url)) << url;
  for (std::string_view url : {"", "file:///etc/passwd", "corvella://localhost/index.html", "mailto:a@b.c",
                               "javascript:alert(1)", "data:text/html,x", "httpx://a", "blob:https://a/b"})
    EXPECT_FALSE(is_web_url(url)) << url;
}

}  // namespace
}  // namespace corvella::platform
