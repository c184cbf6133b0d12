// The top document's load and the navigation decisions both backends leave to the core:
// what each engine report leads to, as tables of decisions and of event sequences.
#include "platform/top_document.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvella::platform {
namespace {

// Feeds TopDocumentLoad the reports a web engine would make and checks its answers together with
// the calls it makes on the shell's hooks. The hooks from recording_options write to a log the
// test owns, so an expected log fixes both which calls were made and their order. The decision
// table uses a fresh load for each single request. The sequence table replays several reports on
// one load, because a refused redirect or a load under way changes what a later report means.
constexpr std::string_view kApp = "https://app.test/";
constexpr std::string_view kOutside = "https://outside.test/page";
// The policy below lets this address and the next one stay, so when a redirect to them is refused,
// the refusal comes from the core's own rule and not from a hook.
constexpr std::string_view kFile = "file:///etc/hostname";
constexpr std::string_view kLocal = "corvella://localhost/index.html";
constexpr std::string_view kMail = "mailto:a@b.test";
constexpr std::string_view kBoom = "https://boom.test/";  // the policy itself throws

// The shell's policy in small: the app host and other kinds of address stay, outside
// web pages and mail go out. Everything the hooks are asked is written to `log`.
WindowOptions recording_options(std::vector<std::string>& log) {
  // The hooks keep a reference to the log, so the caller's vector must outlive these options and
  // every load made from them.
  WindowOptions o;
  // Captures nothing and is copied into both hooks, so it does not depend on this function's
  // frame.
  const auto stays = [](std::string_view url) {
    if (url == kBoom) throw std::runtime_error("policy failed");
    return !(url.starts_with("https://outside.test") || url.starts_with("mailto:"));
  };
  // This hook only gives a verdict and logs nothing; on_navigation gives the same verdict and also
  // hands the address out. A "hand out" entry therefore proves that on_navigation was the one
  // asked.
  o.navigation_stays = stays;
  o.on_navigation = [&log, stays](std::string_view url) {
    // For kBoom this throws before anything is logged, which is why that case expects an empty
    // log.
    const bool stay = stays(url);
    if (!stay) log.push_back("hand out " + std::string(url));
    return stay;
  };
  o.on_load_failed = [&log](const LoadFailure& f) -> std::optional<std::string> {
    const char* kind = f.kind == LoadFailure::Kind::RefusedRedirect ? "refused " : "failed ";
    log.push_back(kind + f.url + " (" + f.reason + ")");
    // Every failure gets a replacement, so in the sequences below a reported failure adds two
    // entries: the failure itself, then "error-view".
    return "error-view";
  };
  o.on_page_load = [&log](PageLoad load, std::string_view url) {
    log.push_back((load == PageLoad::Committed ? "committed " : "finished ") + std::string(url));
  };
  return o;
}

TEST(TopDocumentLoad, DecidesInOneOrderTheStayingVerdictFirstAndHandsOutOnlyWhatSurelyLeaves) {
  using F = NavigatingFrame;
  using V = NavigationVerdict;
  struct Case {
    NavigationRequest request;
    V verdict;
    // Tells two kinds of Cancel apart: a redirect the core refuses, and an address that was handed
    // out. Only the first sets it.
    bool refused;
    std::vector<std::string> log;
  };
  const std::string out(kOutside), mail(kMail), boom(kBoom);
  // A request lists address, frame, redirect and user gesture, and what is left out takes its
  // default. Take kOutside in an unknown frame: with a gesture it is cancelled and handed out at
  // once, without one the verdict is Wait and the log stays empty, because handing out is left to
  // the later response.
  const std::vector<Case> cases{
      {{kApp, F::Top}, V::Go, false, {}},
      {{kApp, F::Unknown, true}, V::Go, false, {}},
      // A server may send a web page to other web pages only.
      {{kFile, F::Top, true}, V::Cancel, true, {}},
      {{kLocal, F::Unknown, true}, V::Cancel, true, {}},
      {{"", F::Unknown, true}, V::Go, false, {}},
      {{kFile, F::Top}, V::Go, false, {}},  // not a redirect: the policy's own verdict
      // Refused by the policy: handed out where it surely leaves the top document or no
      // frame could show it, else its response decides.
      {{kOutside, F::Top}, V::Cancel, false, {"hand out " + out}},
      {{kOutside, F::Top, true}, V::Cancel, false, {"hand out " + out}},
      {{kOutside, F::Unknown, false, true}, V::Cancel, false, {"hand out " + out}},
      {{kMail, F::Unknown}, V::Cancel, false, {"hand out " + mail}},
      {{kOutside, F::Unknown}, V::Wait, false, {}},
      {{kOutside, F::Unknown, true}, V::Wait, false, {}},
      // A frame shows the web pages it loads; only what no frame can show leaves.
      {{kOutside, F::Frame}, V::Go, false, {}},
      {{kMail, F::Frame}, V::Cancel, false, {"hand out " + mail}},
      {{kFile, F::Frame}, V::Go, false, {}},
      // A policy that throws keeps nothing in the window; the hand-out then fails as well.
      {{kBoom, F::Top}, V::Cancel, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request.url) + " frame " + std::to_string(int(c.request.frame)) +
                 (c.request.redirect ? " redirect" : "") + (c.request.user_gesture ? " gesture" : ""));
    std::vector<std::string> log;
    TopDocumentLoad load(recording_options(log));
    const auto d = load.decide(c.request);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.refused_redirect, c.refused);
    EXPECT_EQ(log, c.log);
  }
}

TEST(TopDocumentLoad, WithoutAHookEverythingGoesAndWithoutTheStayingVerdictTheHookAnswersOnce) {
  std::vector<std::string> log;
  // With neither hook set there is nobody to ask, so both the request and the response pass.
  TopDocumentLoad none(WindowOptions{});
  EXPECT_FALSE(none.decides());
  EXPECT_EQ(none.decide({kOutside, NavigatingFrame::Top}).verdict, NavigationVerdict::Go);
  EXPECT_TRUE(none.response(kOutside));

  WindowOptions o = recording_options(log);
  // Now on_navigation is the only source of a verdict, and asking it already hands the address
  // out.
  o.navigation_stays = nullptr;
  TopDocumentLoad hook_only(o);
  EXPECT_EQ(hook_only.decide({kOutside, NavigatingFrame::Top}).verdict, NavigationVerdict::Cancel);
  EXPECT_FALSE(hook_only.response(kOutside));
  // One entry from decide() and one from response(). A third would mean that one of them asked the
  // hook twice.
  EXPECT_EQ(log, (std::vector<std::string>{"hand out " + std::string(kOutside), "hand out " + std::string(kOutside)}));
}

// One engine report in a sequence.
struct Step {
  enum Op {
    Start,
    Redirect,
    Commit,
    // Reported through committed() with false as its second argument.
    CommitErrorPage,
    Finish,
    Fail,
    FailCancelled,
    Decide,
    DecideRedirect,
    Response,
    RefuseNow,
    Drop,
    Crash,
    Gone,
    Download,
  } op;
  // Not read for RefuseNow, Crash, Gone and Download, which concern whatever load is under way.
  std::string url;
  std::string message;  // Fail: the engine's words
  // Shows up in the reason only when the message is empty: code 12 becomes "network error 12".
  std::optional<int> code;
};

TEST(TopDocumentLoad, EachSequenceOfEngineReportsEndsAsTheShellIsTold) {
  using S = Step;
  const std::string app(kApp), out(kOutside), file(kFile), local(kLocal);
  struct Case {
    std::string_view what;
    std::vector<Step> steps;
    std::vector<std::string> log;
    bool loading;
    // Starts at 1 and grows by one with each commit, the engine's error page included, and once
    // when the process ends. A commit followed by Crash and Gone gives 3; a crash during a load
    // gives 2 without any Gone.
    std::uint64_t document;
  };
  // A load ends once, and later reports about it add nothing. In the case of the dropped redirect,
  // the first Drop fails the load at app + "login", where it was heading, and the second Drop, for
  // the address it started from, leaves the log as it is.
  const std::vector<Case> cases{
      {"a load commits and finishes",
       {{S::Start, app}, {S::Commit, app}, {S::Finish, app}},
       {"committed " + app, "finished " + app},
       false,
       2},
      {"a failed load ends as finished too, but finished no document",
       {{S::Start, app}, {S::Commit, app}, {S::Fail, app, "Connection reset"}, {S::Finish, app}},
       {"committed " + app, "failed " + app + " (Connection reset)", "error-view"},
       false,
       2},
      {"an engine with words for the failure, and one with its number only",
       {{S::Start, app}, {S::Fail, app, "Could not connect"}, {S::Start, app}, {S::Fail, app, "", 12}},
       {"failed " + app + " (Could not connect)", "error-view", "failed " + app + " (network error 12)", "error-view"},
       false,
       1},
      {"a cancelled load is no failure: the page stays", {{S::Start, app}, {S::FailCancelled, app}}, {}, false, 1},
      {"the engine's own error page is no page of the window's",
       {{S::CommitErrorPage, app}, {S::Finish, app}},
       {},
       false,
       2},
      {"a refused redirect is the failure of its load, even one the engine calls cancelled",
       {{S::Start, app}, {S::DecideRedirect, file}, {S::FailCancelled, app}},
       {"refused " + file + " (redirect refused)", "error-view"},
       false,
       1},
      {"an engine that never fails a cancelled redirect: the refusal ends the load at once, once",
       {{S::Start, app}, {S::DecideRedirect, local}, {S::RefuseNow}, {S::FailCancelled, app}, {S::RefuseNow}},
       {"refused " + local + " (redirect refused)", "error-view"},
       false,
       1},
      {"a refusal belongs to its load: the next one starts clean",
       {{S::Start, app}, {S::DecideRedirect, file}, {S::Start, app}, {S::Fail, app, "", 7}},
       {"failed " + app + " (network error 7)", "error-view"},
       false,
       1},
      {"a redirect handed out ends the load under way without a failure",
       {{S::Start, app}, {S::DecideRedirect, out}, {S::Drop, app}},
       {"hand out " + out},
       false,
       1},
      {"an outside response is handed out and never shown",
       {{S::Start, out}, {S::Decide, out}, {S::Response, out}, {S::Drop, out}},
       {"hand out " + out},
       false,
       1},
      {"the engine drops a load it was redirecting: stopped before the page arrived",
       {{S::Start, app}, {S::Redirect, app + "login"}, {S::Drop, app + "login"}, {S::Drop, app}},
       {"failed " + app + "login (The load was stopped before the page arrived.)", "error-view"},
       false,
       1},
      {"the process ends while a load is under way: that load failed, where it was heading",
       {{S::Start, app}, {S::Redirect, app + "next"}, {S::Crash}},
       {"failed " + app + "next (The page stopped unexpectedly while it was loading.)", "error-view"},
       false,
       2},
      {"the process ends after a refused redirect: the refusal is the failure",
       {{S::Start, app}, {S::DecideRedirect, file}, {S::Crash}},
       {"refused " + file + " (The page stopped unexpectedly while it was loading.)", "error-view"},
       false,
       2},
      {"the process ends with no load under way: the backend recovers the page",
       {{S::Start, app}, {S::Commit, app}, {S::Crash}, {S::Gone}, {S::Finish, app}},
       {"committed " + app, "crash: recover"},
       false,
       3},
      {"a load that became a download ends without a page or a failure",
       {{S::Start, app + "export"}, {S::Download}, {S::Drop, app + "export"}, {S::Crash}, {S::Gone}},
       {"crash: recover"},
       false,
       2},
      {"a load under way", {{S::Start, app}, {S::Redirect, app + "login"}}, {}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    TopDocumentLoad load(recording_options(log));
    const auto ended = [&log](const LoadEnding& e) {
      if (e.instead) log.push_back(*e.instead);
      // The two agree here only because the recording hook returns a replacement for every
      // failure. With a hook that throws, a failure can be reported without one, as a later test
      // shows.
      EXPECT_EQ(e.reported, e.instead.has_value());
    };
    for (const auto& s : c.steps) {
      switch (s.op) {
        case S::Start: load.started(s.url); break;
        case S::Redirect: load.redirected(s.url); break;
        case S::Commit: load.committed(s.url); break;
        case S::CommitErrorPage: load.committed(s.url, false); break;
        case S::Finish: load.finished(s.url); break;
        case S::Fail: ended(load.failed({s.url, false, s.message, s.code})); break;
        case S::FailCancelled: ended(load.failed({s.url, true, "cancelled", std::nullopt})); break;
        // No frame is given, so for an outside address this must not hand out yet. The sequence
        // that uses it expects a single "hand out" entry, which comes from the Response step.
        case S::Decide: (void)load.decide({s.url}); break;
        // The verdict is dropped because the table above covers it; what counts here is the
        // refusal that stays with the load for the steps after it.
        case S::DecideRedirect: (void)load.decide({s.url, NavigatingFrame::Top, true}); break;
        // Used with outside addresses only, hence always expected to be turned down.
        case S::Response: EXPECT_FALSE(load.response(s.url)); break;
        case S::RefuseNow: ended(load.refuse_now()); break;
        case S::Drop: ended(load.dropped(s.url)); break;
        case S::Crash:
          // An empty result means no load was under way, so there is no failure to tell the shell.
          // The entry stands for the recovery that is then the backend's part.
          if (auto e = load.crashed_while_loading()) ended(*e);
          else log.push_back("crash: recover");
          break;
        case S::Gone: load.page_gone(); break;
        case S::Download: load.became_download(); break;
      }
    }
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(load.loading(), c.loading);
    EXPECT_EQ(load.document(), c.document);
  }
}

TEST(TopDocumentLoad, HooksThatThrowNeitherEscapeNorLoadAnythingInstead) {
  WindowOptions o;
  // The return type has to be written out: a body that only throws would deduce void, which does
  // not fit a hook returning bool.
  o.on_navigation = [](std::string_view) -> bool { throw std::runtime_error("no"); };
  o.on_load_failed = [](const LoadFailure&) -> std::optional<std::string> { throw std::runtime_error("no"); };
  // An int is not a std::exception, so catching that type alone would let this one escape.
  o.on_page_load = [](PageLoad, std::string_view) { throw 1; };
  TopDocumentLoad load(o);
  // These three calls carry no expectation of their own; an exception that got out of them would
  // fail the test.
  load.started(kApp);
  load.committed(kApp);
  load.finished(kApp);
  // A hook that throws counts as a no, so the address does not load in the window.
  EXPECT_EQ(load.decide({kOutside, NavigatingFrame::Top}).verdict, NavigationVerdict::Cancel);
  const auto e = load.failed({std::string(kApp), false, "gone", std::nullopt});
  // The shell was told, even though its hook threw; it just has no page to show instead.
  EXPECT_TRUE(e.reported);
  EXPECT_FALSE(e.instead);
}

TEST(TopDocumentLoad, WithoutAFailureHookNoFailureIsTheShells) {
  TopDocumentLoad load(WindowOptions{});
  load.started(kApp);
  const auto e = load.failed({std::string(kApp), false, "gone", std::nullopt});
  // Nobody was told of this failure, yet the load still has to end, or it would count as under way
  // for good.
  EXPECT_FALSE(e.reported);
  EXPECT_FALSE(load.loading());
}

}  // namespace
}  // namespace corvella::platform
