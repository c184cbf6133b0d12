// Checking and dispatching page-bridge calls: invoke key, origin, lookup, decision and
// dispatch, with the real permission table and window service over the recording fake.
#include "bridge/router.hpp"
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <stdexcept>
#include <thread>

#include "bridge/resources.hpp"
#include "bridge/window_service.hpp"
#include "config/context.hpp"
#include "fake_shell.hpp"

namespace corvella::bridge {
namespace {

using platform::IpcCall;
using platform::IpcReply;
using testing::FakeApplication;
using testing::FakeWindow;

// The key the routers here are built with; a call carrying any other text must be dropped.
constexpr std::string_view kKey = "0123456789abcdefABCD";
const std::string kLocal = "corvella://localhost/index.html";
// Carries a path, query and fragment so that grants must match on the origin and not on the whole
// address. The http, port 8443 and port 3001 variants below each differ from a granted origin in
// one part only.
const std::string kApp = "https://app.corvella.app/board/7?tab=1#top";
const std::string kApex = "https://corvella.app/";
const std::string kWww = "https://www.corvella.app/";
const std::string kAppHttp = "http://app.corvella.app/";
const std::string kApp8443 = "https://app.corvella.app:8443/";
const std::string kDev = "http://localhost:3000/";
const std::string kDev3001 = "http://localhost:3001/";

// Turns a reply into one comparable string. A drop carries no payload worth showing, and the final
// "?" equals no expected text, so an unknown kind would fail a comparison.
std::string text(const IpcReply& r) {
  switch (r.kind) {
    case IpcReply::Kind::Resolve: return "ok:" + r.payload;
    case IpcReply::Kind::Reject: return "err:" + r.payload;
    case IpcReply::Kind::Drop: return "drop";
  }
  return "?";
}

// The window requests the fake saw, comma-separated.
std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  // The comma goes before each entry but the first, so a single entry reads as itself and an empty
  // log as "".
  for (const auto& e : entries) out += (out.empty() ? "" : ",") + e;
  return out;
}

const config::Context& context() { return testing::shipped_context(); }

// Runs calls through a router on the calling thread, with one fake window labelled main. Tests
// read both the answers and the window requests, since a refusal is only proved when nothing was
// requested either.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowOptions o;
    o.label = "main";
    o.title = "Corvella";
    o.url = kLocal;  // what the view shows; never what a call is judged by
    // The cast is unchecked and holds because the fake application makes fake windows. The tests
    // need that type for its visible, badge and current_document fields.
    window_ = std::static_pointer_cast<FakeWindow>(*app_.create_window(o));
    resources_ = std::make_shared<ResourceTable>();
    router_.add_service(make_window_service(app_));
    router_.add_service(make_app_service(context()));
    router_.add_service(make_resources_service(resources_));
    // Creating the window may leave entries of its own; the tests compare whole logs, so they must
    // start from an empty one.
    app_.log.clear();
  }

  // Every reply the call got, after the loop has run everything posted.
  std::vector<std::string> send(std::string url, std::string key, std::string args = "{}",
                                std::string invoke_key = std::string(kKey), std::string label = "main") {
    // Owned jointly with the callback, which keeps the list alive for as long as a reply might
    // come. Answers are collected, not overwritten, so that double or missing ones show.
    auto replies = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    IpcCall call{std::move(invoke_key), std::move(url), std::move(key), std::move(args), std::move(label), "main"};
    router_.handle(
        std::move(call),
        [replies, mutex](IpcReply r) {
          std::lock_guard lock(*mutex);
          replies->push_back(text(r));
        },
        &window_->webview());
    // Must come before the list is read: whatever the call posted to the application's loop runs
    // only here.
    app_.drain();
    return *replies;
  }
  // The one reply of a call that must settle exactly once.
  std::string reply(std::string url, std::string key, std::string args = "{}") {
    // Adds the exactly-once check to send(). Tests that expect several faults in settling, or a
    // drop, call send() and compare the whole list.
    auto all = send(std::move(url), std::move(key), std::move(args));
    EXPECT_EQ(all.size(), 1u) << ::testing::PrintToString(all);
    return all.empty() ? "(none)" : all.front();
  }

  // Declared before router_, as are app_ and now_: members are built in this order and destroyed
  // in reverse, so the router never outlives what it and its services refer to.
  const config::PermissionTable& table_ = context().permissions();
  FakeApplication app_;
  std::shared_ptr<FakeWindow> window_;
  std::shared_ptr<ResourceTable> resources_;
  // The clock of the wrong-key log limit; tests move it by hand.
  support::RateLimiter::Clock::time_point now_{std::chrono::hours(1)};
  // The fourth argument runs runtime tasks at once. The fifth, which posts to the loop, stays
  // empty here; tests that care which side a step runs on build their own router with both. The
  // last is the clock, read through now_.
  Router router_{table_, std::string(kKey),      {"corvella", "localhost"}, [](std::function<void()> task) { task(); },
                 {},     [this] { return now_; }};
};

// One call and all it may cause: the answer and the window requests. The reference avoids copying
// the address constants, which live as long as the program.
struct Case {
  const std::string& url;
  const char* key;
  const char* args;
  const char* want;
  const char* logged;  // the window requests the fake saw, comma-separated, or "" for none
};

TEST_F(RouterTest, DecisionAndDispatchMessages) {
  // The rows share one window, so their order matters: is_maximized answers false near the top and
  // true after the local page's maximize row, and is_visible is false because hide ran just before
  // it. Refused rows may pass empty arguments, as the table answers before the arguments count. A
  // missing plugin, a missing command and a missing grant each have their own text.
  const Case cases[] = {
      // granted to the hosted app
      {kApp, "plugin:window|set_badge_count", R"({"label":"main","value":3})", "ok:null", "set_badge_count:main"},
      {kApp, "plugin:window|set_badge_count", R"({"label":"main","value":null})", "ok:null", "set_badge_count:main"},
      {kApex, "plugin:window|minimize", R"({"label":"main"})", "ok:null", "minimize:main"},
      {kDev, "plugin:window|minimize", R"({"label":"main"})", "ok:null", "minimize:main"},
      {kApp, "plugin:window|is_maximized", R"({"label":"main"})", "ok:false", ""},
      {kApp, "plugin:window|close", R"({"label":"main"})", "ok:null", "request_close:main,closed:main"},
      // refused by the table
      {kApp, "plugin:window|set_title", R"({"label":"main","value":"x"})",
       "err:Command plugin:window|set_title not allowed by ACL", ""},
      {kLocal, "plugin:window|set_title", R"({"label":"main","value":"x"})",
       "err:Command plugin:window|set_title not allowed by ACL", ""},
      {kApp, "plugin:event|listen", "{}", "err:Command plugin:event|listen not allowed by ACL", ""},
      {kApp, "plugin:app|version", "{}", "err:Command plugin:app|version not allowed by ACL", ""},
      {kApp, "plugin:window|hide", R"({"label":"main"})", "err:Command plugin:window|hide not allowed by ACL", ""},
      {kWww, "plugin:window|minimize", R"({"label":"main"})", "err:Command plugin:window|minimize not allowed by ACL",
       ""},
      {kAppHttp, "plugin:window|minimize", "{}", "err:Command plugin:window|minimize not allowed by ACL", ""},
      {kApp8443, "plugin:window|minimize", "{}", "err:Command plugin:window|minimize not allowed by ACL", ""},
      {kDev3001, "plugin:window|minimize", "{}", "err:Command plugin:window|minimize not allowed by ACL", ""},
      {kLocal, "plugin:window-state|save_window_state", "{}",
       "err:Command plugin:window-state|save_window_state not allowed by ACL", ""},
      {kApp, "plugin:window-state|save_window_state", "{}",
       "err:Command plugin:window-state|save_window_state not allowed by ACL", ""},
      // keys without the prefix: the shell's own handler knows none; only local pages get that far
      {kLocal, "get_thing", "{}", "err:Command get_thing not found", ""},
      {kApp, "get_thing", "{}", "err:Command get_thing not allowed by ACL", ""},
      {kLocal, "", "{}", "err:Command  not found", ""},
      // granted but not served
      {kLocal, "plugin:event|listen", "{}", "err:plugin event not found", ""},
      {kLocal, "plugin:menu|new", "{}", "err:plugin menu not found", ""},
      {kLocal, "plugin:notification|notify", "{}", "err:plugin notification not found", ""},
      {kApp, "plugin:notification|notify", "{}", "err:plugin notification not found", ""},
      // the channel-data command skips the check and has no service here
      {kApp, "plugin:__CORVELLA_CHANNEL__|fetch", "{}", "err:plugin __CORVELLA_CHANNEL__ not found", ""},
      // local pages: the hosted app's window keys through its local entry, and the local-only ones
      {kLocal, "plugin:window|maximize", R"({"label":"main"})", "ok:null", "maximize:main"},
      {kLocal, "plugin:window|is_maximized", R"({"label":"main"})", "ok:true", ""},
      {kLocal, "plugin:window|toggle_maximize", R"({"label":"main"})", "ok:null", "toggle_maximize:main"},
      {kLocal, "plugin:window|hide", R"({"label":"main"})", "ok:null", "hide:main"},
      {kLocal, "plugin:window|is_visible", R"({"label":"main"})", "ok:false", ""},
      {kLocal, "plugin:window|title", R"({"label":"main"})", R"(ok:"Corvella")", ""},
      {kLocal, "plugin:window|get_all_windows", "{}", R"(ok:["main"])", ""},
      {kLocal, "plugin:app|name", "{}", R"(ok:"Corvella")", ""},
      {kLocal, "plugin:app|version", "{}", R"(ok:"1.2.0")", ""},
      {kLocal, "plugin:app|identifier", "{}", R"(ok:"com.tarnwick.corvella")", ""},
      {kLocal, "plugin:resources|close", R"({"rid":99})", "err:resource id 99 is invalid", ""},
      // operations that run and fail answer with their own text
      {kLocal, "plugin:window|minimize", R"({"label":"settings"})", "err:window not found", ""},
      {kLocal, "plugin:window|set_badge_count", R"({"label":"main","value":"7"})",
       "err:invalid type for `value`, expected an integer or null", ""},
      // the drag region's double press acts on the calling window whatever the arguments say
      {kApp, "plugin:window|internal_toggle_maximize", R"({"label":"settings"})", "ok:null", "toggle_maximize:main"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since all rows fail at the same two checks.
    SCOPED_TRACE(std::string(c.key) + " from " + c.url + " " + c.args);
    // Cleared for each row so that the log holds this call's requests only, while the window's own
    // state carries over.
    app_.log.clear();
    EXPECT_EQ(reply(c.url, c.key, c.args), c.want);
    std::string log;
    for (const auto& e : app_.log.entries()) log += (log.empty() ? "" : ",") + e;
    EXPECT_EQ(log, c.logged);
  }
  EXPECT_FALSE(window_->badge);  // 3, then cleared; the refused "7" changed nothing
}

TEST_F(RouterTest, OperationNotServedByItsFamily) {
  // Registering the family here separates three outcomes: served and granted, granted but unknown
  // to the family, and refused. From the app the same unknown operation gives the ACL text, so a
  // page without the grant does not learn whether it exists.
  auto updater = std::make_shared<TableService>("updater");
  updater->add("check", [](const Call& call) { call.resolve(nullptr); });
  router_.add_service(updater);
  EXPECT_EQ(reply(kLocal, "plugin:updater|check"), "ok:null");
  EXPECT_EQ(reply(kLocal, "plugin:updater|install"), "err:Command install not found");
  EXPECT_EQ(reply(kApp, "plugin:updater|install"), "err:Command plugin:updater|install not allowed by ACL");
}

TEST_F(RouterTest, WrongInvokeKeyIsDroppedBeforeAnythingElse) {
  // Near misses on purpose: empty, last character changed, letter case swapped, a trailing space,
  // and one character short. A comparison that ignored case, trimmed, or stopped at the shorter
  // length would let one of them through.
  const std::string wrong_keys[] = {"",
                                    "0123456789abcdefABCE",
                                    "0123456789ABCDEFabcd",
                                    "0123456789abcdefABCD ",
                                    "0123456789abcdefABC",
                                    "__CORVELLA_INVOKE_KEY__"};
  for (const auto& key : wrong_keys) {
    // With the right key these four calls would end in four different ways: run, refused, command
    // not found, plugin not found. Getting the same drop for each shows the key is checked before
    // any of that.
    for (const auto& [url, cmd] : {std::pair{kLocal, "plugin:window|hide"}, std::pair{kApp, "plugin:window|set_title"},
                                   std::pair{kLocal, "get_thing"}, std::pair{kLocal, "plugin:menu|new"}}) {
      SCOPED_TRACE(key + " " + cmd);
      now_ += std::chrono::seconds(2);  // out of reach of the log's flood limit
      ::testing::internal::CaptureStderr();
      const auto replies = send(url, cmd, "{}", key);
      // Capturing has to end before the checks, so that their own failure output is not swallowed.
      const std::string err = ::testing::internal::GetCapturedStderr();
      // Drop is the transport's "answer nothing"; there is no resolve or reject.
      EXPECT_EQ(replies, std::vector<std::string>{"drop"});
      // The page gets no answer, so the line on standard error is the only sign that a call was
      // dropped.
      EXPECT_NE(err.find('\n'), std::string::npos) << "no line on standard error";
      EXPECT_TRUE(app_.log.entries().empty());
    }
  }
  // The hide call from the local page is granted, so it would have hidden the window had any of
  // the keys been accepted.
  EXPECT_TRUE(window_->visible);
}

TEST_F(RouterTest, AFloodOfWrongKeysLogsOnlyABurst) {
  struct Phase {
    int calls;
    bool same_command;
    std::chrono::milliseconds step;
    std::size_t lines;
  };
  // Two limits act together: a burst of five lines refilled at one a second, and one line a second
  // for a repeated text. With the clock still, 500 different commands give 5 lines and 500 equal
  // ones give 1; ten calls a second apart each find a refill and give 10.
  const Phase phases[] = {
      {500, false, std::chrono::milliseconds(0), 5},     // a burst, then nothing
      {10, false, std::chrono::milliseconds(1000), 10},  // refilled at one a second
      {500, true, std::chrono::milliseconds(0), 1},      // the same line once a second
  };
  for (const auto& phase : phases) {
    // A minute between phases refills the burst, so no phase starts with what the previous one
    // used up.
    now_ += std::chrono::seconds(60);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < phase.calls; ++i) {
      // The number makes each command different; without it the rule for repeated lines would hide
      // the burst limit in the first two phases.
      const std::string cmd = phase.same_command ? "plugin:window|hide" : "plugin:window|hide" + std::to_string(i);
      EXPECT_EQ(send(kApp, cmd, "{}", "wrong"), std::vector<std::string>{"drop"});
      // Moved after the call, so in the second phase each call but the first finds one more second
      // gone by.
      now_ += phase.step;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One line per logged call is assumed by the count, so a newline let through from a command
    // would show up here too.
    EXPECT_EQ(std::size_t(std::count(err.begin(), err.end(), '\n')), phase.lines) << err;
  }
  // Control characters of the page's text never reach the log as they are.
  now_ += std::chrono::seconds(60);
  ::testing::internal::CaptureStderr();
  (void)send(kApp, "plugin:x\n\x1b[2Jfake line", "{}", "wrong");
  // The command holds a newline followed by an escape sequence. A single newline in the output
  // means the page's own was not written, so it could not start a forged line.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_TRUE(app_.log.entries().empty());
}

TEST_F(RouterTest, OriginIsTheCallersNotTheViews) {
  // The view shows the local page, but the call was stamped by a remote document.
  EXPECT_EQ(reply(kApp, "plugin:window|hide"), "err:Command plugin:window|hide not allowed by ACL");
  // The fixture's window was opened on the local page. Had the router asked the view for its
  // address, the hide would have been granted and the window hidden.
  EXPECT_TRUE(window_->visible);
  // Lookalikes of the local origin are remote.
  for (const char* url :
       {"corvella://localhost.evil/", "corvella://evil/index.html", "https://localhost/", "http://localhost/",
        "corvella:localhost/index.html", "file:///index.html", "about:blank", "", "corvella://localhost@evil/"}) {
    SCOPED_TRACE(url);
    // Both the verdict and its effect are checked. In the last address localhost is only the user
    // part before the @ and the host is evil; others have the right host under a wrong scheme, or
    // lack the two slashes. Text that is no usable address, even an empty one, counts as remote.
    EXPECT_FALSE(router_.classify(url).local);
    EXPECT_EQ(reply(url, "plugin:window|hide"), "err:Command plugin:window|hide not allowed by ACL");
  }
  // Path, query and fragment play no part, a missing path is accepted, and the scheme is matched
  // without regard to case.
  for (const char* url : {"corvella://localhost/index.html", "corvella://localhost/", "corvella://localhost",
                          "CORVELLA://localhost/login?x#y"})
    EXPECT_TRUE(router_.classify(url).local) << url;
  EXPECT_TRUE(window_->visible);
}

TEST_F(RouterTest, EachRouterJudgesAnAddressByItsOwnLocalOrigin) {
  // Addresses are remembered per thread; a router with another local origin, on the same
  // thread and with the same addresses, still judges them by its own.
  const Router windows(table_, std::string(kKey), {"http", "corvella.localhost"}, [](std::function<void()> t) { t(); });
  // The second round repeats the same addresses, so it is answered from what the first left
  // behind. If remembered verdicts were not tied to a router's local origin, the two routers would
  // hand each other wrong ones.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(router_.classify(kLocal).local);
    EXPECT_FALSE(windows.classify(kLocal).local);
    EXPECT_FALSE(router_.classify("http://corvella.localhost/index.html").local);
    EXPECT_TRUE(windows.classify("http://corvella.localhost/index.html").local);
  }
  // A remote address keeps its text for the lookup, on the first call and the next.
  for (int round = 0; round < 2; ++round) {
    // The lookup depends on the full text as well as the parsed form, so a remembered remote
    // origin has to bring back both.
    const config::CallOrigin origin = router_.classify(kApp);
    EXPECT_EQ(origin.url, kApp);
    // Stops the test here if parsing failed, as the next check reads through the value.
    ASSERT_TRUE(origin.parsed);
    EXPECT_EQ(origin.parsed->hostname(), "app.corvella.app");
  }
}

TEST_F(RouterTest, OpenUrlGetsTheMatchedEntriesAndLookupsDoNotWaitOnDispatch) {
  // The scopes of the grants each run of the operation was given, in call order. The service keeps
  // a reference to this local list, so nothing may call open_url after the test body ends.
  std::vector<std::vector<std::optional<std::uint32_t>>> seen;
  auto opener = std::make_shared<TableService>("opener");
  const config::PermissionTable* table = &table_;
  opener->add("open_url", [&seen, table](const Call& call) {
    std::vector<std::optional<std::uint32_t>> scopes;
    for (const auto* g : call.grants()) scopes.push_back(g->scope);
    seen.push_back(scopes);
    // A lookup from inside an operation: the router must have let go of the table.
    auto again = table->lookup_grants("plugin:window|minimize", "main", "main", config::CallOrigin::make_local());
    // Both branches settle the call, so a failed lookup shows as a rejection in the replies below.
    again ? call.resolve(true) : call.reject("lookup failed");
  });
  router_.add_service(opener);
  EXPECT_EQ(reply(kLocal, "plugin:opener|open_url", R"({"url":"https://x.test/"})"), "ok:true");
  EXPECT_EQ(reply(kApex, "plugin:opener|open_url", R"({"url":"https://x.test/"})"), "ok:true");
  EXPECT_EQ(reply(kWww, "plugin:opener|open_url", R"({"url":"https://x.test/"})"),
            "err:Command plugin:opener|open_url not allowed by ACL");
  using S = std::optional<std::uint32_t>;
  // Three calls were sent but only two ran: the www page has no grant and its call never reached
  // the operation.
  ASSERT_EQ(seen.size(), 2u);
  // The local page matches two entries, an unscoped one and one with scope 1, while the apex page
  // matches only the latter. The operation receives all matches, not just the first.
  EXPECT_EQ(seen[0], (std::vector<S>{std::nullopt, 1u}));
  EXPECT_EQ(seen[1], (std::vector<S>{1u}));
}

TEST_F(RouterTest, EveryCallSettlesExactlyOnce) {
  // Operations that answer twice, or answer and then throw, still give the page one answer:
  // the transport's reply object may be used only once.
  auto notification = std::make_shared<TableService>("notification");
  // Each operation here settles wrongly in its own way. The first answer wins, whether it resolves
  // or rejects, and an exception thrown after it is swallowed.
  notification->add("notify", [](const Call& call) {
    call.resolve(1);
    call.resolve(2);
  });
  notification->add("is_permission_granted", [](const Call& call) {
    call.resolve(true);
    throw std::runtime_error("late failure");
  });
  notification->add("request_permission", [](const Call& call) {
    call.reject("denied");
    call.resolve("granted");
  });
  // Throws without having answered, so the exception's text becomes the rejection; otherwise the
  // page would wait forever.
  notification->add("show", [](const Call&) { throw std::runtime_error("boom"); });
  router_.add_service(notification);
  // Uses send() because the whole list is compared: a second reply would appear as an extra
  // element.
  EXPECT_EQ(send(kApp, "plugin:notification|notify"), std::vector<std::string>{"ok:1"});
  EXPECT_EQ(send(kApp, "plugin:notification|is_permission_granted"), std::vector<std::string>{"ok:true"});
  EXPECT_EQ(send(kApp, "plugin:notification|request_permission"), std::vector<std::string>{"err:denied"});
  EXPECT_EQ(send(kLocal, "plugin:notification|show"), std::vector<std::string>{"err:boom"});
}

TEST_F(RouterTest, ChannelArguments) {
  auto event = std::make_shared<TableService>("event");
  event->add("listen", [](const Call& call) {
    // A missing handler turns into null here, so channel() reports it as an error like any other
    // bad value and the empty-arguments case below is rejected, not thrown.
    auto send = call.channel(call.args().value("handler", nlohmann::json()));
    if (!send) return call.reject(send.error().message);
    (*send)(nlohmann::json{{"n", 1}});
    call.resolve(nullptr);
  });
  router_.add_service(event);
  // The largest id that fits in 32 unsigned bits. One more, in the first bad value below, has to
  // be refused and must not wrap round to 0.
  EXPECT_EQ(reply(kLocal, "plugin:event|listen", R"({"handler":"__CHANNEL__:4294967295"})"), "ok:null");
  // The message reaches the page wrapped with its channel id. It is the only log entry, so
  // resolving the call sends nothing through the channel.
  EXPECT_EQ(app_.log.entries(), std::vector<std::string>{R"(channel:4294967295:{"id":4294967295,"message":{"n":1}})"});
  // Out of range, no digits, not a number, a wrong prefix, a value that is no string, and no
  // handler at all.
  for (const char* bad : {R"({"handler":"__CHANNEL__:4294967296"})", R"({"handler":"__CHANNEL__:"})",
                          R"({"handler":"__CHANNEL__:x"})", R"({"handler":"CHANNEL:1"})", R"({"handler":7})", "{}"})
    EXPECT_TRUE(reply(kLocal, "plugin:event|listen", bad).starts_with("err:")) << bad;
  // The handler is well formed, so the refusal can only come from the missing grant.
  EXPECT_EQ(reply(kApp, "plugin:event|listen", R"({"handler":"__CHANNEL__:1"})"),
            "err:Command plugin:event|listen not allowed by ACL");
}

TEST_F(RouterTest, RandomCallsNeverRunWhatTheTableRefuses) {
  // A fixed seed makes a failing sequence repeat on the same standard library.
  std::mt19937 rng(20261213);
  std::vector<std::string> keys;
  for (const auto& [key, entries] : table_.entries()) keys.push_back(key);
  // Adds names of odd shape to the table's own: an empty operation, no bar, an empty family, no
  // prefix, and a second bar. Mistakes in splitting a command would show on these.
  for (const char* k : {"plugin:window|set_title", "plugin:window|set_size", "plugin:window-state|filename",
                        "plugin:window|", "plugin:window", "plugin:|hide", "hide", "plugin:window|hide|x"})
    keys.emplace_back(k);
  const std::vector<std::string> urls = {kLocal,
                                         kApp,
                                         kApex,
                                         kWww,
                                         kAppHttp,
                                         kApp8443,
                                         kDev,
                                         kDev3001,
                                         "corvella://evil/",
                                         "https://corvella.app.evil.test/",
                                         "data:,x"};
  // Main is listed three times to be drawn in about three of five calls, as grants may depend on
  // the window; the others are a label with no window and an empty one.
  const std::vector<std::string> labels = {"main", "main", "main", "other", ""};
  auto pick = [&](const auto& v) -> const auto& {
    // Both ends of the range are included, hence size minus one; the list must not be empty, or
    // that would wrap to a huge number.
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };

  int ran = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string& key = pick(keys);
    const std::string& url = pick(urls);
    const std::string& label = pick(labels);
    const config::CallOrigin origin = router_.classify(url);
    // The table is asked directly with the origin the router would use, giving an expectation that
    // does not come from the router's answer.
    const bool granted = bool(table_.lookup_grants(key, label, "main", origin));
    // Commands with the plugin prefix need a grant from any page. Those without it need one only
    // from remote pages: hide from the local page is simply not found, while from the app it is
    // refused.
    const bool checked = key.starts_with("plugin:") || !origin.local;
    app_.log.clear();
    // The arguments carry fields for many operations at once, so granted calls have a fair chance
    // to run and not fail on a missing value.
    const auto replies = send(url, key, R"({"label":"main","value":1,"x":0,"y":0})", std::string(kKey), label);
    SCOPED_TRACE(key + " from " + url + " in " + label);
    // Assertions stop at the first bad call; with thousands of draws, carrying on would bury it in
    // repeats.
    ASSERT_EQ(replies.size(), 1u) << ::testing::PrintToString(replies);
    ASSERT_NE(replies[0], "drop");
    // Refusal has two halves: the exact message, and no window request at all. A call that
    // answered correctly but acted first would fail the second.
    if (checked && !granted) {
      ASSERT_EQ(replies[0], "err:Command " + key + " not allowed by ACL");
      ASSERT_TRUE(app_.log.entries().empty()) << ::testing::PrintToString(app_.log.entries());
    } else if (!app_.log.entries().empty()) {
      ++ran;
    }
  }
  // Guards against a run that proves nothing: if no granted call ever reached the window, all the
  // checks above could pass for free.
  EXPECT_GT(ran, 20);
}

TEST_F(RouterTest, CallsFromManyThreadsEachSettleOnce) {
  // The router is shared by every call; with operations on their own threads, answers
  // may come from anywhere, but each call gets one.
  std::atomic<int> replies{0}, wrong{0};
  // The runtime the shell itself uses: a few workers, not a thread per call.
  Router threaded(table_, std::string(kKey), {"corvella", "localhost"},
                  [](std::function<void()> task) { platform::Runtime::spawn(std::move(task)); });
  // The only family needed: its name command is granted to the local page and refused to the app,
  // so both paths run side by side.
  threaded.add_service(make_app_service(context()));
  constexpr int kThreads = 4, kCalls = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop changes it while the threads run; the rest is
    // shared by reference and outlives the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Alternates local and remote calls, with neighbouring threads out of step. Each thread
        // sends 150 of each, so of the 1200 calls 600 are granted and 600 refused, mixed in time.
        const bool local = (i + t) % 2 == 0;
        IpcCall call{std::string(kKey), local ? kLocal : kApp, "plugin:app|name", "{}", "main", "main"};
        threaded.handle(
            std::move(call),
            [&, local](IpcReply r) {
              const std::string want = local ? R"(ok:"Corvella")" : "err:Command plugin:app|name not allowed by ACL";
              // Counted before the reply itself, so once all replies are in, every wrong answer
              // has been counted as well. Atomics are used because callbacks run on several
              // threads.
              if (text(r) != want) ++wrong;
              ++replies;
            },
            nullptr);
      }
    });
  }
  // Joining means all calls were handed in, not that they were answered. The wait after it polls
  // for up to 12000 times 5 ms, about a minute, and ends early once every reply is in.
  for (auto& th : threads) th.join();
  // Generous: a busy machine, or Wine, may be slow to run the workers.
  for (int spin = 0; spin < 12000 && replies.load() < kThreads * kCalls; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Too few replies means a call was lost; more than the total would mean that one settled twice.
  EXPECT_EQ(replies.load(), kThreads * kCalls);
  EXPECT_EQ(wrong.load(), 0);
}

// Messages as the transport hands them over. One that cannot be read is answered with
// the reason, with its id when that was read, before the key's check reaches the table
// and before any operation; a wrong key read before the fault still gets no answer.
TEST_F(RouterTest, MessagesThatCannotBeReadRunNothing) {
  const std::string key(kKey);
  // A hundred thousand levels, far past the limit of 512: a reader that recursed once per level
  // without a limit could run out of stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Builds the transport's form: the sender's address, a newline, then the message. The id and
  // arguments go in as raw JSON, so a case can pass a number, an array or a deeply nested value;
  // key and command are quoted without escaping.
  const auto call = [&](std::string id, std::string invoke_key, std::string cmd, std::string args) {
    return kApp + "\n{\"id\":" + id + ",\"key\":\"" + invoke_key + "\",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
  };
  // The end of the expected answer only; each case puts its own id in front.
  const std::string too_deep = R"("err":"bridge message nested too deeply: the limit is 512 levels"})";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    const char* logged;
  };
  // The id is echoed as it was sent, even as an array, and is null where it could not be read.
  // Arguments too deep give the same error whether or not the command is granted, but with a wrong
  // key the answer is empty. In the last row the padding alone is 16 MiB, so the envelope around
  // it passes the limit.
  const Case cases[] = {
      {"granted", call("3", key, "plugin:window|minimize", R"({"label":"main"})"), R"({"id":3,"ok":null})",
       "minimize:main"},
      {"refused", call("[4]", key, "plugin:window|set_title", R"({"label":"main"})"),
       R"({"id":[4],"err":"Command plugin:window|set_title not allowed by ACL"})", ""},
      {"deep args, granted", call("5", key, "plugin:window|minimize", deep), R"({"id":5,)" + too_deep, ""},
      {"deep args, refused", call("6", key, "plugin:window|set_title", deep), R"({"id":6,)" + too_deep, ""},
      {"deep id", call(deep, key, "plugin:window|minimize", "{}"), R"({"id":null,)" + too_deep, ""},
      {"deep args, wrong key", call("7", "wrong", "plugin:window|minimize", deep), "", ""},
      {"lone surrogate", call("8", key, "plugin:window|minimize", R"({"label":"main","x":"\udbff"})"),
       R"({"id":8,"err":"malformed bridge message"})", ""},
      {"not a message", "", R"({"id":null,"err":"malformed bridge message"})", ""},
      {"too large", call("9", key, "plugin:window|minimize", "\"" + std::string(16 << 20, 'x') + "\""),
       R"({"id":null,"err":"bridge message too large: the limit is 16 MiB"})", ""},
  };
  for (const auto& c : cases) {
    app_.log.clear();
    std::vector<std::string> replies;
    router_.receive(
        platform::IpcMessage{c.text, "main", "main"},
        [&replies](std::string text) { replies.push_back(std::move(text)); }, &window_->webview());
    app_.drain();
    // Even a dropped call reaches the sink once, with an empty string, so the transport can always
    // finish its side.
    EXPECT_EQ(replies, std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(joined(app_.log.entries()), c.logged) << c.name;
  }
}

TEST_F(RouterTest, LargeMessagesAreReadOnTheRuntimeAndRunOnTheLoop) {
  // Runtime tasks wait here until the test runs them, which makes each switch between runtime and
  // loop visible and countable.
  std::deque<std::function<void()>> runtime;
  Router router(
      table_, std::string(kKey), {"corvella", "localhost"},
      [&](std::function<void()> task) { runtime.push_back(std::move(task)); },
      [this](std::function<void()> task) { app_.post(std::move(task)); });
  router.add_service(make_window_service(app_));
  const auto run_runtime = [&] {
    // A hop that finds no task is a failure: the step was done elsewhere or never queued.
    EXPECT_FALSE(runtime.empty());
    while (!runtime.empty()) {
      // Taken off the queue before it runs, because the task may queue another one; the loop then
      // picks that up in the same pass.
      auto task = std::move(runtime.front());
      runtime.pop_front();
      task();
    }
  };
  // 1 MiB: enough to be read off the loop and well under the 16 MiB limit, so the size itself is
  // no error.
  const std::string pad(1 << 20, 'p');
  struct Case {
    const char* name;
    std::string cmd;
    std::string want;
    const char* logged;
    // How often work has to pass through the runtime before the answer. The refused call needs one
    // pass fewer because its arguments are never read.
    int runtime_hops;
  };
  const Case cases[] = {
      // read on the runtime, checked on the loop, arguments read on the runtime, run on the loop
      {"granted", "plugin:window|minimize", R"({"id":1,"ok":null})", "minimize:main", 2},
      // refused on the loop before its arguments are ever read
      {"refused", "plugin:window|set_title", R"({"id":1,"err":"Command plugin:window|set_title not allowed by ACL"})",
       "", 1},
  };
  for (const auto& c : cases) {
    app_.log.clear();
    std::vector<std::string> replies;
    router.receive(
        platform::IpcMessage{kApp + "\n{\"id\":1,\"key\":\"" + std::string(kKey) + "\",\"cmd\":\"" + c.cmd +
                                 "\",\"args\":{\"label\":\"main\",\"pad\":\"" + pad + "\"}}",
                             "main", "main"},
        [&replies](std::string text) { replies.push_back(std::move(text)); }, &window_->webview());
    // For the granted call, pass one reads the envelope and the drain checks the grant, which
    // queues the reading of the arguments; pass two reads them and the drain minimises the window.
    // The answer must not appear before the last pass.
    for (int hop = 0; hop < c.runtime_hops; ++hop) {
      EXPECT_TRUE(replies.empty()) << c.name;
      run_runtime();
      app_.drain();
    }
    // Anything left here would be work done for a call already settled, such as reading the
    // arguments of a refused one.
    EXPECT_TRUE(runtime.empty()) << c.name;
    EXPECT_EQ(replies, std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(joined(app_.log.entries()), c.logged) << c.name;
  }
}

TEST_F(RouterTest, ABatchRunsEachCallAsAloneAndAnswersOnceInCallOrder) {
  const std::string key(kKey);
  const auto call = [&](int id, std::string invoke_key, std::string cmd, std::string args = R"({"label":"main"})") {
    return "{\"id\":" + std::to_string(id) + ",\"key\":\"" + invoke_key + "\",\"cmd\":\"" + cmd +
           "\",\"args\":" + args + "}";
  };
  // Only 600 levels, just over the limit of 512, which is enough to make one call of a batch fail.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* name;
    std::string origin;
    std::string batch;
    std::string want;
    const char* logged;
  };
  // Faults inside one call stay with that call and take their place in the array; a dropped call
  // leaves no entry, and if none is left the answer is empty, not an empty array. Faults in the
  // list itself, a trailing comma or a missing bracket, stop the whole batch, including calls that
  // were fine, and give a single object with a null id.
  const Case cases[] = {
      {"granted calls run in order, one answer", kApp,
       "[" + call(1, key, "plugin:window|minimize") + "," + call(2, key, "plugin:window|is_maximized") + "," +
           call(3, key, "plugin:window|maximize") + "]",
       R"([{"id":1,"ok":null},{"id":2,"ok":false},{"id":3,"ok":null}])", "minimize:main,maximize:main"},
      {"each call judged by the sender's own grants", kApp,
       "[" + call(1, key, "plugin:window|set_title") + ", " + call(2, key, "plugin:window|minimize") + "]",
       R"([{"id":1,"err":"Command plugin:window|set_title not allowed by ACL"},{"id":2,"ok":null}])", "minimize:main"},
      {"a wrong key drops only that call", kApp,
       "[" + call(1, "wrong", "plugin:window|minimize") + "," + call(2, key, "plugin:window|maximize") + "]",
       R"([{"id":2,"ok":null}])", "maximize:main"},
      {"every call with a wrong key: no answer at all", kApp, "[" + call(1, "wrong", "plugin:window|minimize") + "]",
       "", ""},
      {"a call too deep fails alone", kApp,
       "[" + call(1, key, "plugin:window|minimize", deep) + "," + call(2, key, "plugin:window|maximize") + "]",
       R"([{"id":1,"err":"bridge message nested too deeply: the limit is 512 levels"},{"id":2,"ok":null}])",
       "maximize:main"},
      {"a call that is no object fails alone", kApp, "[1," + call(2, key, "plugin:window|maximize") + "]",
       R"([{"id":null,"err":"malformed bridge message"},{"id":2,"ok":null}])", "maximize:main"},
      {"a batch that cannot be split runs nothing", kApp, "[" + call(1, key, "plugin:window|minimize") + ",]",
       R"({"id":null,"err":"malformed bridge message"})", ""},
      {"an unterminated batch runs nothing", kApp, "[" + call(1, key, "plugin:window|minimize"),
       R"({"id":null,"err":"malformed bridge message"})", ""},
      {"an empty batch: nothing to answer", kApp, "[]", "", ""},
  };
  for (const auto& c : cases) {
    app_.log.clear();
    std::vector<std::string> replies;
    router_.receive(
        platform::IpcMessage{c.origin + "\n" + c.batch, "main", "main"},
        [&replies](std::string text) { replies.push_back(std::move(text)); }, &window_->webview());
    app_.drain();
    // One element whatever the batch held: calls are answered together, never one by one.
    EXPECT_EQ(replies, std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(joined(app_.log.entries()), c.logged) << c.name;
  }
}

TEST_F(RouterTest, ABatchAnswersWhenItsLastCallSettlesWhereverThatRuns) {
  // Window calls settle on the loop, the app family's on the runtime: the one answer
  // waits for both, and a large batch is read on the runtime first.
  std::deque<std::function<void()>> runtime;
  // Queues the runtime by hand and posts to the fake loop, so the two calls of the batch settle on
  // different sides and in an order the test controls.
  Router router(
      table_, std::string(kKey), {"corvella", "localhost"},
      [&](std::function<void()> task) { runtime.push_back(std::move(task)); },
      [this](std::function<void()> task) { app_.post(std::move(task)); });
  router.add_service(make_window_service(app_));
  router.add_service(make_app_service(context()));
  const std::string key(kKey);
  // The empty pad keeps the batch small; the long one makes it large enough to be read on the
  // runtime first. Both must give the same answer. The first call has no arguments at all, which
  // is accepted.
  for (const std::string& pad : {std::string(), std::string(100'000, 'p')}) {
    std::vector<std::string> replies;
    const std::string batch =
        "[{\"id\":1,\"key\":\"" + key + "\",\"cmd\":\"plugin:app|name\"},{\"id\":2,\"key\":\"" + key +
        "\",\"cmd\":\"plugin:window|is_maximized\",\"args\":{\"label\":\"main\",\"pad\":\"" + pad + "\"}}]";
    router.receive(
        platform::IpcMessage{kLocal + "\n" + batch, "main", "main"},
        [&replies](std::string text) { replies.push_back(std::move(text)); }, &window_->webview());
    // Loop and runtime feed each other, so both are emptied in turn. The bound of four rounds
    // turns a lost answer into a failure and not an endless loop.
    for (int round = 0; round < 4 && replies.empty(); ++round) {
      app_.drain();
      while (!runtime.empty()) {
        auto task = std::move(runtime.front());
        runtime.pop_front();
        task();
      }
    }
    // Runs whatever is still posted after the answer, so that a late second one is caught by the
    // count below.
    app_.drain();
    // An assertion, because front() on an empty list would be undefined.
    ASSERT_EQ(replies.size(), 1u) << pad.size();
    // The results stand in the order of the calls, not in the order they settled.
    EXPECT_EQ(replies.front(), R"([{"id":1,"ok":"Corvella"},{"id":2,"ok":false}])") << pad.size();
  }
}

// A document that is gone (the page navigated, or its process died) gets nothing more:
// its calls still on their way run nothing, and work it started sends no channel
// message to the document that took its place.
TEST_F(RouterTest, ADocumentThatIsGoneGetsNothingMore) {
  std::deque<std::function<void()>> runtime;
  Router router(
      table_, std::string(kKey), {"corvella", "localhost"},
      [&](std::function<void()> task) { runtime.push_back(std::move(task)); },
      [this](std::function<void()> task) { app_.post(std::move(task)); });
  router.add_service(make_window_service(app_));
  // Keeps the channel after its operation has returned, as a long download would, so that the test
  // can send through it once the document has changed.
  std::function<void(const nlohmann::json&)> progress;
  // With the second argument true the family runs on the loop: the listen call below is answered
  // after app_.drain() alone, without touching the runtime queue.
  auto event = std::make_shared<TableService>("event", true);
  event->add("listen", [&progress](const Call& call) {
    // Read without a check because the only handler passed in this test is well formed; a bad one
    // would be an error value here.
    progress = *call.channel(call.args().value("handler", nlohmann::json()));
    call.resolve(nullptr);
  });
  router.add_service(event);
  const auto message = [](const std::string& cmd, const std::string& args) {
    return platform::IpcMessage{
        kLocal + "\n{\"id\":1,\"key\":\"" + std::string(kKey) + "\",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}",
        "main", "main"};
  };
  std::vector<std::string> replies;
  const auto sink = [&replies](std::string text) { replies.push_back(std::move(text)); };

  // A large call arrives; its document is replaced while it is read on the runtime.
  router.receive(
      message("plugin:window|minimize", "{\"label\":\"main\",\"pad\":\"" + std::string(1 << 20, 'p') + "\"}"), sink,
      &window_->webview());
  // Changes the document after the call was received but before any of it was read. The call was
  // granted when sent, so only the comparison of documents can stop it.
  window_->current_document = 1;
  while (!runtime.empty()) {
    auto task = std::move(runtime.front());
    runtime.pop_front();
    task();
    // Drained after each task, as the loop may queue the next runtime step; the while loop then
    // sees it and the call is followed to its end.
    app_.drain();
  }
  EXPECT_EQ(replies, std::vector<std::string>{""});  // no answer: nobody waits for it
  EXPECT_EQ(joined(app_.log.entries()), "");         // and the window was not minimised

  // A channel of document 1 reaches it while it is there, and not its successor.
  replies.clear();
  router.receive(message("plugin:event|listen", R"({"handler":"__CHANNEL__:9"})"), sink, &window_->webview());
  app_.drain();
  EXPECT_EQ(replies, std::vector<std::string>{R"({"id":1,"ok":null})"});
  // Calling an empty function would throw, so the test stops here if the operation never ran.
  ASSERT_TRUE(progress);
  progress(nlohmann::json{{"n", 1}});
  // Replaced between two sends through the same channel, so the document is the only thing that
  // differs between them.
  window_->current_document = 2;
  progress(nlohmann::json{{"n", 2}});
  // The first message is delivered and the second logged as dropped. The sender gets no error for
  // it, so work started by an old page can run on without handling that case.
  EXPECT_EQ(app_.log.entries(), (std::vector<std::string>{R"(channel:9:{"id":9,"message":{"n":1}})",
                                                          R"(channel-dropped:9:{"id":9,"message":{"n":2}})"}));
}

}  // namespace
}  // namespace corvella::bridge
