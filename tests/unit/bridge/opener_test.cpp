// The opener: page calls weighed against the URL scopes of their grants, the exact
// refusal texts, and the system's answer passed back; checked through the real router
// and permission table over the fake OS.
#include "bridge/opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/router.hpp"
#include "fake_platform.hpp"

namespace corvella::bridge {
namespace {

using platform::IpcCall;
using platform::IpcReply;
using testing::FakeOs;
using Log = std::vector<std::string>;

// Given to the fixture's router and sent with each call, so the key check passes and the tests
// reach the grants and scopes.
constexpr std::string_view kKey = "0123456789abcdefABCD";
const std::string kLocal = "corvella://localhost/index.html";
const std::string kApp = "https://app.corvella.app/board/7";
const std::string kApex = "https://corvella.app/login";
const std::string kDev = "http://localhost:3000/";
const std::string kWww = "https://www.corvella.app/";

// Built on first use and kept until the program ends, so it outlives each fixture's router. A
// failed build throws its message instead of letting a table that does not exist be read.
const config::PermissionTable& table() {
  static const config::PermissionTable t = [] {
    auto built = config::PermissionTable::build("app.corvella.app", "corvella.app");
    if (!built) throw std::runtime_error(built.error().message);
    // The move is needed because *built is not a plain local name; returning it without one would
    // copy the table.
    return std::move(*built);
  }();
  return t;
}

// The fake OS log, its error text and the hand-out limit live outside the fixture, so each test
// has to set them up anew or it would see what the one before left behind.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeOs::log().clear();
    FakeOs::open_error().clear();
    router_.add_service(make_opener_service(table()));
    // While clock_runs_ is true each reading moves the time on by two seconds, so tests that are
    // not about the limit can open many URLs in a row without meeting it.
    reset_hand_out_limit([this] {
      if (clock_runs_) now_ += std::chrono::seconds(2);
      return now_;
    });
  }
  void TearDown() override {
    FakeOs::open_error().clear();
    // The installed clock captures this fixture, so it must be replaced before the fixture is
    // destroyed.
    reset_hand_out_limit();
  }
  bool clock_runs_ = true;
  RateLimiterClock::time_point now_{std::chrono::hours(1)};

  // The page's answer: "ok:<json>" or "err:<message>".
  std::string open(const std::string& origin, const nlohmann::json& args) {
    // The callback shares ownership of the list and mutex, so a reply arriving after this function
    // returned would still write to live memory. A list, not a single string, lets a second answer
    // be noticed.
    auto replies = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    IpcCall call{std::string(kKey), origin, "plugin:opener|open_url", args.dump(), "main", "main"};
    router_.handle(
        std::move(call),
        [replies, mutex](IpcReply r) {
          std::lock_guard lock(*mutex);
          replies->push_back((r.kind == IpcReply::Kind::Resolve  ? "ok:"
                              : r.kind == IpcReply::Kind::Reject ? "err:"
                                                                 : "drop:") +
                             r.payload);
        },
        nullptr);
    std::lock_guard lock(*mutex);
    EXPECT_EQ(replies->size(), 1u) << "every call settles exactly once";
    // The size check above does not stop the test, so an empty list has to be handled before
    // front() is called.
    return replies->empty() ? "" : replies->front();
  }

  // Tasks run at once on the calling thread, which is why open() can read the answer as soon as
  // handle() returns. The scheme and host pair is what makes kLocal a local page.
  Router router_{table(), std::string(kKey), {"corvella", "localhost"}, [](std::function<void()> task) { task(); }};
};

TEST_F(OpenerTest, AllowedUrlsOpenAndResolveNull) {
  const char* urls[] = {"https://example.org/", "http://example.org/a?b#c",       "mailto:someone@example.org",
                        "tel:+15551234567",     "https://app.corvella.app/login", "https://*"};
  for (const auto& origin : {kApp, kApex, kDev, kLocal}) {
    for (const char* url : urls) {
      FakeOs::log().clear();
      EXPECT_EQ(open(origin, {{"url", url}}), "ok:null") << origin << " " << url;
      // Comparing the whole log shows one hand-out per call, with the URL passed on exactly as the
      // page sent it.
      EXPECT_EQ(FakeOs::log().entries(), Log{std::string("open_url:") + url}) << origin << " " << url;
    }
  }
  // A null program is no program.
  FakeOs::log().clear();
  EXPECT_EQ(open(kApp, {{"url", "https://example.org/"}, {"with", nullptr}}), "ok:null");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:https://example.org/"});
}

TEST_F(OpenerTest, RefusalsNameTheUrlAsSentAndTheProgram) {
  struct Case {
    nlohmann::json args;
    std::string message;
  };
  // Schemes are compared with case, and a leading space is neither trimmed nor hidden, hence the
  // two spaces in that message. The NUL row needs explicit lengths: 19 characters, the NUL and 6
  // more make 26, and the 24 of the message prefix bring it to 50. An empty program is still a
  // program, unlike null, so it is refused and the text ends in "with ".
  const Case cases[] = {
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "HTTPS://example.org/"}}, "Not allowed to open url HTTPS://example.org/"},
      {{{"url", "Mailto:someone@example.org"}}, "Not allowed to open url Mailto:someone@example.org"},
      {{{"url", "sms:+15551234567"}}, "Not allowed to open url sms:+15551234567"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", " https://example.org/"}}, "Not allowed to open url  https://example.org/"},
      {{{"url", "https:/example.org/"}}, "Not allowed to open url https:/example.org/"},
      {{{"url", "ftp://example.org/"}}, "Not allowed to open url ftp://example.org/"},
      {{{"url", ""}}, "Not allowed to open url "},
      // The system would stop reading at the NUL and open a URL the scopes never saw.
      {{{"url", std::string("https://example.org\0.evil/", 26)}},
       std::string("Not allowed to open url https://example.org\0.evil/", 50)},
      {{{"url", "https://example.org/"}, {"with", "firefox"}},
       "Not allowed to open url https://example.org/ with firefox"},
      {{{"url", "file:///bin/sh"}, {"with", "/usr/bin/xterm -e"}},
       "Not allowed to open url file:///bin/sh with /usr/bin/xterm -e"},
      {{{"url", "https://example.org/"}, {"with", ""}}, "Not allowed to open url https://example.org/ with "},
  };
  for (const auto& origin : {kApp, kLocal}) {
    for (const auto& c : cases) EXPECT_EQ(open(origin, c.args), "err:" + c.message) << origin << " " << c.args;
  }
  EXPECT_TRUE(FakeOs::log().entries().empty()) << "a refused call opens nothing";
}

TEST_F(OpenerTest, AFloodOfGrantedCallsOpensOnlyABurst) {
  // With the clock stopped nothing is refilled, so the counts below depend on the burst alone.
  clock_runs_ = false;
  // Repeats of one URL settle as opened without starting anything again.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(open(kApp, {{"url", "https://example.org/same"}}), "ok:null");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:https://example.org/same"});
  // Starts at 1 for the URL the repeats above already opened; their 49 further calls used up
  // nothing.
  int opened = 1, limited = 0;
  for (int i = 0; i < 500; ++i) {
    const auto answer = open(kApp, {{"url", "https://example.org/" + std::to_string(i)}});
    if (answer == "ok:null") ++opened;
    else if (answer == "err:" + std::string(kTooManyHandOuts)) ++limited;
    else ADD_FAILURE() << answer;
  }
  EXPECT_EQ(opened, int(kHandOutBurst));
  // One of the burst went to the first URL, so the loop gets one less. With a burst of 5, for
  // example, 4 of the 500 would open and 496 would be refused.
  EXPECT_EQ(limited, 500 - int(kHandOutBurst) + 1);
  EXPECT_EQ(FakeOs::log().entries().size(), std::size_t(kHandOutBurst));
  // Refused by the scopes before the limit is consulted: the scope's message.
  EXPECT_EQ(open(kApp, {{"url", "file:///x"}}), "err:Not allowed to open url file:///x");
  // One second is enough for another hand-out. The URL is a new one, so its success cannot be that
  // of a settled repeat.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(open(kApp, {{"url", "tel:+15551234567"}}), "ok:null");
}

TEST_F(OpenerTest, TheSystemsErrorTextReachesThePage) {
  // The fake answers the next open with this text. The log still shows the attempt, so the error
  // comes from the system's side and not from a scope.
  FakeOs::open_error() = "No application is registered as handling this file";
  EXPECT_EQ(open(kApp, {{"url", "tel:+15551234567"}}), "err:No application is registered as handling this file");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:tel:+15551234567"});
}

// Each fault names its field. A program may be null or a string, so a number is refused even
// though the URL beside it would be allowed.
TEST_F(OpenerTest, MalformedArgumentsAreRejected) {
  EXPECT_EQ(open(kApp, nlohmann::json::object()), "err:missing field `url`");
  EXPECT_EQ(open(kApp, {{"url", 5}}), "err:invalid type for `url`, expected a string");
  EXPECT_EQ(open(kApp, {{"url", "https://example.org/"}, {"with", 1}}),
            "err:invalid type for `with`, expected a string or null");
  EXPECT_TRUE(FakeOs::log().entries().empty());
}

TEST_F(OpenerTest, PagesWithoutTheGrantAreRefusedBeforeTheScopes) {
  // The URL asked for is one the global scope allows, so only the missing grant can refuse it:
  // another host, the plain http form of the app's host, and a foreign site. The ACL wording shows
  // which check answered.
  for (const auto& origin : {kWww, std::string("http://app.corvella.app/"), std::string("https://example.org/")})
    EXPECT_EQ(open(origin, {{"url", "https://example.org/"}}), "err:Command plugin:opener|open_url not allowed by ACL")
        << origin;
  EXPECT_TRUE(FakeOs::log().entries().empty());
}

TEST(OpenerScope, JoinsTheGrantScopesWithTheGlobalScope) {
  const config::CallOrigin local = config::CallOrigin::make_local();
  const config::CallOrigin remote = config::CallOrigin::make_remote("https://app.corvella.app/");
  // Two grants match a local page and one a remote page, yet both must end in the same scope list,
  // because a grant without a scope contributes no patterns.
  auto local_grants = *table().lookup_grants("plugin:opener|open_url", "main", "main", local);
  auto remote_grants = *table().lookup_grants("plugin:opener|open_url", "main", "main", remote);
  ASSERT_EQ(local_grants.size(), 2u);   // one without a scope, one with scope 1
  ASSERT_EQ(remote_grants.size(), 1u);  // scope 1
  // Scope 1 (three patterns) and the global scope (four), in that order; no deny list.
  for (const auto& grants : {local_grants, remote_grants}) {
    const UrlScope scope = opener_scope(table(), grants);
    std::vector<std::string> allow;
    for (const auto& e : scope.allow) allow.push_back(e.url);
    // Duplicates are kept: three patterns from the grant and four from the global scope give
    // seven, with mailto, http and https each appearing twice.
    EXPECT_EQ(allow, (std::vector<std::string>{"https://*", "http://*", "mailto:*", "mailto:*", "tel:*", "http://*",
                                               "https://*"}));
    EXPECT_TRUE(scope.deny.empty());
  }
  // Without any grant the global scope still applies.
  EXPECT_EQ(opener_scope(table(), {}).allow.size(), 4u);
}

TEST(OpenerScope, DenyFirstThenAllowWithTheProgramRule) {
  // The allow list comes first, the deny list second. An entry without a program covers only calls
  // that name none; an entry with one covers only calls naming exactly that program.
  const UrlScope scope{
      {{"https://*", std::nullopt}, {"mailto:*", "thunderbird"}},
      {{"https://*.internal/*", std::nullopt}, {"https://*", "curl"}},
  };
  struct Case {
    const char* url;
    std::optional<std::string> program;
    bool allowed;
  };
  // With curl, the second deny entry matches and ends the matter. With firefox no deny entry
  // applies, but the allow entry for https names no program, so nothing permits it either. Program
  // names are compared with case.
  const Case cases[] = {
      {"https://example.org/", std::nullopt, true},
      {"https://corp.internal/x", std::nullopt, false},  // denied although allowed
      {"https://example.org/", "firefox", false},        // no entry names firefox
      {"https://example.org/", "curl", false},           // denied for that program only...
      {"mailto:a@b.c", "thunderbird", true},             // ...and an entry with a program allows only it
      {"mailto:a@b.c", std::nullopt, false},
      {"mailto:a@b.c", "Thunderbird", false},
      {"http://example.org/", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope_allows(scope, c.url, c.program), c.allowed) << c.url << " with " << c.program.value_or("-");
}

// The program part is added only when a program is given, and goes in as sent, spaces included and
// without quotes.
TEST(OpenerScope, NotAllowedMessage) {
  EXPECT_EQ(not_allowed_message("file:///x", std::nullopt), "Not allowed to open url file:///x");
  EXPECT_EQ(not_allowed_message("https://a/", std::string("x y")), "Not allowed to open url https://a/ with x y");
}

}  // namespace
}  // namespace corvella::bridge
