// Notifications: the strict reading of "notify"'s options with its exact rejection
// texts, the sound names, the toast each call queues, and the three operations of the
// service behind the real router and permission table over the fake OS.
#include "bridge/notification.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/router.hpp"
#include "fake_shell.hpp"
#include "lib/startup.hpp"

namespace corvella::bridge {
namespace {

using platform::IpcCall;
using platform::IpcReply;
using platform::ToastSoundKind;
using testing::FakeOs;
namespace json = support::json;

// The same value goes to the router and into the calls built below, so a different value in one
// place would make the tests depend on key handling instead of on notifications.
constexpr std::string_view kKey = "0123456789abcdefABCD";
// The scheme and host match the {"corvella", "localhost"} pair given to the router, which makes
// this a local page. kApp stands for a remote one, and some answers differ between the two.
const std::string kLocal = "corvella://localhost/index.html";
const std::string kApp = "https://app.corvella.app/board/7";
// Opens each rejection about what `options` holds. A call with no `options` key at all gets a
// different text without this prefix.
const std::string kInvalid = "invalid args `options` for command `notify`: ";

// Both stages fail through the same Result: text that is not JSON returns the parser's error, and
// well-formed JSON with wrong options returns the error of read_notify_args.
Result<NotificationOptions> read(std::string_view args_text) {
  auto doc = json::parse(args_text);
  if (!doc) return std::unexpected(doc.error());
  return read_notify_args(*doc);
}

// The "(accepted)" marker turns an input that should have been refused into a readable mismatch,
// where calling error() on a successful Result would be undefined behaviour.
std::string error_of(std::string_view args_text) {
  auto r = read(args_text);
  return r ? "(accepted)" : r.error().message;
}

// ----- options -----

TEST(NotifyOptions, AcceptsEveryMemberWithItsType) {
  // The checks after the loop pick entries by position: 2 is the one with every member filled in,
  // 4 the interval with hour and minute, 6 the "twoWeeks" repeat. A new entry belongs at the end,
  // or those indexes have to move with it.
  const char* cases[] = {
      R"({"options":{}})",
      R"({"options":{"title":"Standup","body":"in 5 min"}})",
      R"({"options":{"id":-2147483648,"channelId":"c","title":"t","body":"b","largeBody":"l","summary":"s",
          "actionTypeId":"a","group":"g","groupSummary":true,"sound":"Mail","inboxLines":["x","y"],"icon":"i",
          "largeIcon":"li","iconColor":"#fff","attachments":[{"id":"a1","url":"https://example.org/a.png"}],
          "extra":{"n":1,"o":{"deep":[null,true]}},"ongoing":false,"autoCancel":true,"silent":true}})",
      // the three forms of a schedule
      R"({"options":{"schedule":{"at":{"date":"2026-12-13T09:00:00Z","repeating":false,"allowWhileIdle":true}}}})",
      R"({"options":{"schedule":{"interval":{"interval":{"hour":9,"minute":30},"allowWhileIdle":false}}}})",
      R"({"options":{"schedule":{"interval":{"interval":{},"allowWhileIdle":false}}}})",
      R"({"options":{"schedule":{"every":{"interval":"twoWeeks","count":2,"allowWhileIdle":false}}}})",
      // null is as good as absent; members with other names are ignored
      R"({"options":{"title":null,"sound":null,"schedule":null,"groupSummary":null}})",
      R"({"options":{"tag":5,"requireInteraction":true,"data":{"x":[1]},"dir":"ltr"},"other":1})",
  };
  for (const char* c : cases) EXPECT_TRUE(read(c).has_value()) << c << ": " << error_of(c);

  auto full = read(cases[2]);
  ASSERT_TRUE(full);
  // This is the smallest 32-bit signed value, so the lower bound is inclusive. The rejection table
  // holds the other side: 2147483648, one above the largest.
  EXPECT_EQ(full->id, -2147483648);
  EXPECT_EQ(full->title, "t");
  EXPECT_EQ(full->sound, "Mail");
  ASSERT_TRUE(full->attachments);
  EXPECT_EQ(full->attachments->at(0).url, "https://example.org/a.png");
  auto every = read(cases[6]);
  ASSERT_TRUE(every && every->schedule);
  // Asserted before std::get, which throws when the variant holds another of the schedule forms.
  ASSERT_TRUE(std::holds_alternative<ScheduleRepeat>(*every->schedule));
  EXPECT_EQ(std::get<ScheduleRepeat>(*every->schedule).interval, ScheduleEvery::TwoWeeks);
  auto interval = read(cases[4]);
  ASSERT_TRUE(interval && interval->schedule);
  EXPECT_EQ(std::get<ScheduleInterval>(*interval->schedule).interval.minute, 30);
}

TEST(NotifyOptions, RejectionTextsAreExact) {
  struct Case {
    const char* args;
    std::string message;
  };
  // An empty object, a misspelt key and an array in place of the object all count as having no
  // `options`. An explicit null does not: the key is there, so it is refused as a wrong type.
  const std::string missing = "command notify missing required key options";
  // The messages show a found string in double quotes and a number or boolean in backticks. A
  // number of the right kind but out of range is an "invalid value" (2147483648 for an i32), while
  // 1.5 is an "invalid type". Checks also have an order: the schedule with both "at" and an empty
  // "every" is refused for having two keys, before the missing members of "every" are looked at.
  const Case cases[] = {
      {R"({})", missing},
      {R"({"option":{}})", missing},
      {R"([{"title":"x"}])", missing},
      {R"({"options":null})", kInvalid + "invalid type: null, expected struct NotificationOptions"},
      {R"({"options":"Standup"})", kInvalid + "invalid type: string \"Standup\", expected struct NotificationOptions"},
      {R"({"options":[]})", kInvalid + "invalid type: sequence, expected struct NotificationOptions"},
      {R"({"options":{"groupSummary":"yes"}})", kInvalid + "invalid type: string \"yes\", expected a boolean"},
      {R"({"options":{"title":5}})", kInvalid + "invalid type: integer `5`, expected a string"},
      {R"({"options":{"body":false}})", kInvalid + "invalid type: boolean `false`, expected a string"},
      {R"({"options":{"id":2147483648}})", kInvalid + "invalid value: integer `2147483648`, expected i32"},
      {R"({"options":{"id":1.5}})", kInvalid + "invalid type: floating point `1.5`, expected i32"},
      {R"({"options":{"sound":1}})", kInvalid + "invalid type: integer `1`, expected a string"},
      {R"({"options":{"inboxLines":["a",2]}})", kInvalid + "invalid type: integer `2`, expected a string"},
      {R"({"options":{"inboxLines":"a"}})", kInvalid + "invalid type: string \"a\", expected a sequence"},
      {R"({"options":{"extra":[]}})", kInvalid + "invalid type: sequence, expected a map"},
      {R"({"options":{"ongoing":0}})", kInvalid + "invalid type: integer `0`, expected a boolean"},
      {R"({"options":{"silent":"true"}})", kInvalid + "invalid type: string \"true\", expected a boolean"},
      {R"({"options":{"attachments":[{"id":"a"}]}})", kInvalid + "missing field `url`"},
      {R"({"options":{"attachments":[{"id":1,"url":"https://x.org/"}]}})",
       kInvalid + "invalid type: integer `1`, expected a string"},
      {R"({"options":{"attachments":{"id":"a","url":"https://x.org/"}}})",
       kInvalid + "invalid type: map, expected a sequence"},
      {R"({"options":{"schedule":"tomorrow"}})",
       kInvalid + "invalid type: string \"tomorrow\", expected enum Schedule"},
      {R"({"options":{"schedule":{}}})", kInvalid + "invalid length 0, expected a map with a single key"},
      {R"({"options":{"schedule":{"at":{"date":"d","repeating":false,"allowWhileIdle":false},"every":{}}}})",
       kInvalid + "invalid length 2, expected a map with a single key"},
      {R"({"options":{"schedule":{"later":{}}}})",
       kInvalid + "unknown variant `later`, expected one of `at`, `interval`, `every`"},
      {R"({"options":{"schedule":{"at":{"repeating":false,"allowWhileIdle":false}}}})",
       kInvalid + "missing field `date`"},
      {R"({"options":{"schedule":{"at":{"date":7,"repeating":false,"allowWhileIdle":false}}}})",
       kInvalid + "invalid type: integer `7`, expected a string"},
      {R"({"options":{"schedule":{"at":{"date":"d","repeating":"no","allowWhileIdle":false}}}})",
       kInvalid + "invalid type: string \"no\", expected a boolean"},
      {R"({"options":{"schedule":{"interval":{"interval":{"hour":"9"},"allowWhileIdle":false}}}})",
       kInvalid + "invalid type: string \"9\", expected i64"},
      {R"({"options":{"schedule":{"interval":{"allowWhileIdle":false}}}})", kInvalid + "missing field `interval`"},
      {R"({"options":{"schedule":{"every":{"interval":"fortnight","count":1,"allowWhileIdle":false}}}})",
       kInvalid + "unknown variant `fortnight`, expected one of `year`, `month`, `twoWeeks`, `week`, `day`, `hour`, "
                  "`minute`, `second`"},
      {R"({"options":{"schedule":{"every":{"interval":"day","count":1.5,"allowWhileIdle":false}}}})",
       kInvalid + "invalid type: floating point `1.5`, expected i64"},
      // the transport keeps repeated members, and a repeated option is an error
      {R"({"options":{"title":"a","title":"b"}})", kInvalid + "duplicate field `title`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.message) << c.args;

  // A URL that does not parse is refused with the parser's reason after the value.
  const auto bad_url = error_of(R"({"options":{"attachments":[{"id":"a","url":"not a url"}]}})");
  // Only the start is compared, since the URL parser's own wording follows it and may change
  // without breaking this test.
  EXPECT_TRUE(bad_url.starts_with(kInvalid + "invalid value: string \"not a url\", expected a URL")) << bad_url;
}

TEST(NotifyOptions, AbsentIdIsRandomGivenIdIsKept) {
  std::set<std::int32_t> seen;
  // Eight draws need only two different values to pass. Asking for eight distinct ids would let a
  // chance repeat fail the test, whereas a fixed id still leaves the set with one element.
  for (int i = 0; i < 8; ++i) {
    auto r = read(R"({"options":{"title":"x"}})");
    ASSERT_TRUE(r && r->id);
    seen.insert(*r->id);
  }
  EXPECT_GT(seen.size(), 1u) << "ids of notifications without one are not random";
  EXPECT_EQ(read(R"({"options":{"id":42}})")->id, 42);
}

// ----- sounds and the toast -----

TEST(NotifySound, NamesAreExactAndMapToTheirSystemSounds) {
  struct Case {
    const char* name;
    ToastSoundKind kind;
    const char* freedesktop;
  };
  // Several names share one freedesktop sound, so the name and kind have to be checked as well:
  // "IM" and "Default" both give message-new-instant but differ in kind. "Alarm" and "Call"
  // without a number are the first of their series.
  const Case named[] = {
      {"Default", ToastSoundKind::Default, "message-new-instant"},
      {"IM", ToastSoundKind::System, "message-new-instant"},
      {"Mail", ToastSoundKind::System, "message-new-email"},
      {"Reminder", ToastSoundKind::System, "alarm-clock-elapsed"},
      {"SMS", ToastSoundKind::System, "message-new-instant"},
      {"Alarm", ToastSoundKind::Looping, "alarm-clock-elapsed"},
      {"Alarm2", ToastSoundKind::Looping, "alarm-clock-elapsed"},
      {"Alarm10", ToastSoundKind::Looping, "alarm-clock-elapsed"},
      {"Call", ToastSoundKind::Looping, "phone-incoming-call"},
      {"Call9", ToastSoundKind::Looping, "phone-incoming-call"},
      {"Call10", ToastSoundKind::Looping, "phone-incoming-call"},
  };
  for (const auto& c : named) {
    auto s = toast_sound(std::string(c.name));
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->name, c.name);
    EXPECT_EQ(s->kind, c.kind) << c.name;
    EXPECT_EQ(s->freedesktop_name, c.freedesktop) << c.name;
  }
  // The numbered names run from 2 to 10, both included. The list below holds the neighbours
  // outside that range, such as Alarm1 and Alarm11, which give no sound.
  for (int i = 2; i <= 10; ++i) {
    EXPECT_TRUE(toast_sound("Alarm" + std::to_string(i))) << i;
    EXPECT_TRUE(toast_sound("Call" + std::to_string(i))) << i;
  }
  // Silent: absent, another case, out of range, padded, empty.
  for (const char* silent : {"default", "DEFAULT", "mail", "Alarm1", "Alarm11", "Call0", "Call11", " Default",
                             "Default ", "", "ms-winsoundevent:Notification.Default"})
    EXPECT_FALSE(toast_sound(std::string(silent))) << silent;
  // A notification without a sound option stays silent; it does not fall back to "Default", which
  // has to be asked for by name.
  EXPECT_FALSE(toast_sound(std::nullopt));
}

TEST(NotifyToast, TitleFallsBackToTheProductNameBodyToEmpty) {
  auto bare = read(R"({"options":{}})");
  ASSERT_TRUE(bare);
  // The second argument serves twice, as the application name and as the title when the options
  // have none. The third is passed on as the identity.
  auto toast = make_toast(*bare, "Corvella", "com.tarnwick.corvella");
  EXPECT_EQ(toast.title, "Corvella");
  EXPECT_EQ(toast.body, "");
  EXPECT_EQ(toast.app_name, "Corvella");
  EXPECT_EQ(toast.identity, "com.tarnwick.corvella");
  EXPECT_FALSE(toast.sound);

  // Members that change nothing on screen really change nothing.
  auto rich = read(R"({"options":{"title":"<b>Standup</b>","body":"in 5 min","sound":"Default","icon":"x.png",
      "schedule":{"at":{"date":"d","repeating":true,"allowWhileIdle":true}},"silent":true,
      "attachments":[{"id":"a","url":"https://example.org/"}]}})");
  ASSERT_TRUE(rich);
  toast = make_toast(*rich, "Corvella", "id");
  EXPECT_EQ(toast.title, "<b>Standup</b>") << "text stays as the page gave it; backends escape";
  EXPECT_EQ(toast.body, "in 5 min");
  // The input also has "silent":true, and the sound is still there: only the `sound` member
  // decides it.
  ASSERT_TRUE(toast.sound);
  EXPECT_EQ(toast.sound->kind, ToastSoundKind::Default);
}

TEST(NotifyToast, TitleAndBodyAreCappedOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The cap counts bytes and includes the ellipsis, which takes 3 bytes in UTF-8, so a cut text
  // keeps at most 1024 - 3 = 1021 bytes. 600 two-byte characters are 1200 bytes; 510 of them (1020
  // bytes) fit, for 1023 in total. In the last case the four-byte character would end at 1019 + 4
  // = 1023, past 1021, so it is dropped whole and 1022 bytes remain.
  const Case cases[] = {
      {"short", "Standup", 1024, "Standup"},
      {"exactly the cap", std::string(1024, 'a'), 1024, std::string(1024, 'a')},
      {"one byte over", std::string(1025, 'a'), 1024, std::string(1021, 'a') + "\u2026"},
      {"two-byte characters never split", repeat(e_acute, 600), 1024, repeat(e_acute, 510) + "\u2026"},
      {"a four-byte character at the cut", std::string(1019, 'a') + "\xF0\x9F\x93\x8A" + "tail", 1024,
       std::string(1019, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    const std::string got = cap_text(c.text, c.max);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(got.size(), c.max) << c.name;
  }
  // Through the toast: a megabyte each way becomes what a notification can show.
  auto huge = read(R"({"options":{"title":")" + std::string(1 << 20, 't') + R"(","body":")" +
                   std::string(1 << 20, 'b') + R"("}})");
  ASSERT_TRUE(huge);
  const auto toast = make_toast(*huge, "Corvella", "id");
  // With one-byte characters the cut never has to step back to a boundary, so the result fills the
  // cap exactly. Multi-byte text could end up a little shorter.
  EXPECT_EQ(toast.title.size(), kMaxTitleBytes);
  EXPECT_EQ(toast.body.size(), kMaxBodyBytes);
}

// ----- the service behind the router -----

class NotificationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FakeOs is reached through static functions, so its toasts and its identity error outlive a
    // single test. Both are cleared before the service is made, and the toast counts below start
    // from zero.
    FakeOs::clear_toasts();
    FakeOs::identity_error().clear();
    router_.add_service(make_notification_service(testing::shipped_context()));
  }
  // Cleared again at the end because tests outside this fixture use the same FakeOs and would
  // otherwise inherit the failure set by the identity test.
  void TearDown() override { FakeOs::identity_error().clear(); }

  // The page's answer: "ok:<json>" or "err:<message>".
  std::string call(const std::string& origin, const std::string& key, const std::string& args = "{}") {
    // The reply callback shares ownership of the list and the mutex, so a reply that came late or
    // from another thread would still find them alive and could not race with the reads below.
    auto replies = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    IpcCall c{std::string(kKey), origin, key, args, "main", "main"};
    router_.handle(
        std::move(c),
        [replies, mutex](IpcReply r) {
          std::lock_guard lock(*mutex);
          // The payload is appended unchanged. A resolved payload is JSON, which is why the string
          // answer of request_permission shows up with its quotes, as ok:"granted".
          replies->push_back((r.kind == IpcReply::Kind::Resolve  ? "ok:"
                              : r.kind == IpcReply::Kind::Reject ? "err:"
                                                                 : "drop:") +
                             r.payload);
        },
        nullptr);
    std::lock_guard lock(*mutex);
    // This catches a call that is never answered as well as one answered twice. It runs right
    // after handle() returns, so it relies on the router's tasks running inline.
    EXPECT_EQ(replies->size(), 1u) << "every call settles exactly once";
    return replies->empty() ? "" : replies->front();
  }

  // The last argument runs each task at once on the calling thread, which lets call() read the
  // answer without waiting. The permissions come from the shipped context, so the allowed and
  // refused results below follow the real table.
  Router router_{testing::shipped_context().permissions(),
                 std::string(kKey),
                 {"corvella", "localhost"},
                 [](std::function<void()> task) { task(); }};
};

TEST_F(NotificationServiceTest, ThreeOperationsAnswerLocalAndRemotePages) {
  for (const auto& origin : {kLocal, kApp}) {
    EXPECT_EQ(call(origin, "plugin:notification|is_permission_granted"), "ok:true") << origin;
    EXPECT_EQ(call(origin, "plugin:notification|request_permission"), "ok:\"granted\"") << origin;
    EXPECT_EQ(call(origin, "plugin:notification|notify", R"({"options":{"title":"Standup","body":"in 5 min"}})"),
              "ok:null")
        << origin;
  }
  const auto toasts = FakeOs::toasts();
  // One toast for each of the two origins; the two permission queries queue nothing.
  ASSERT_EQ(toasts.size(), 2u);
  for (const auto& t : toasts) {
    EXPECT_EQ(t.title, "Standup");
    EXPECT_EQ(t.body, "in 5 min");
    EXPECT_EQ(t.app_name, "Corvella");
    EXPECT_EQ(t.identity, "com.tarnwick.corvella");
    EXPECT_FALSE(t.sound);
  }
  // Through the bridge without the page interface: no title, the product name.
  EXPECT_EQ(call(kApp, "plugin:notification|notify", R"({"options":{"body":"x"}})"), "ok:null");
  EXPECT_EQ(FakeOs::toasts().back().title, "Corvella");
}

TEST_F(NotificationServiceTest, OtherOperationsAreUnknownEvenWhereGranted) {
  // Granted to local pages by the table, not served by this service.
  for (const char* op :
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "list_channels", "permission_state", "register_action_types", "register_listener", "remove_active", "show"}) {
    const std::string key = std::string("plugin:notification|") + op;
    // The two refusals come from different places. The local page passes the permission table and
    // the operation is then not found, named without its prefix; the remote page is stopped by the
    // table, which names the full key.
    EXPECT_EQ(call(kLocal, key), std::string("err:Command ") + op + " not found") << op;
    EXPECT_EQ(call(kApp, key), "err:Command " + key + " not allowed by ACL") << op;
  }
  EXPECT_TRUE(FakeOs::toasts().empty());
}

TEST_F(NotificationServiceTest, RefusedOptionsAndIdentityShowNothing) {
  // The title is valid, yet one bad member refuses the whole call: nothing is shown with the
  // remaining options.
  EXPECT_EQ(call(kApp, "plugin:notification|notify", R"({"options":{"title":"x","groupSummary":"yes"}})"),
            "err:" + kInvalid + "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call(kApp, "plugin:notification|notify", "{}"), "err:command notify missing required key options");
  EXPECT_TRUE(FakeOs::toasts().empty());

  // From here on the fake OS fails to set up the identity. The page gets the system's text as it
  // is, without the prefix used for invalid options.
  FakeOs::identity_error() = "The system cannot find the path specified.";
  EXPECT_EQ(call(kApp, "plugin:notification|notify", R"({"options":{"title":"x"}})"),
            "err:The system cannot find the path specified.");
  EXPECT_TRUE(FakeOs::toasts().empty());
}

TEST(NotificationSlot, RegistersTheServiceAndClicksBringTheWindowBack) {
  testing::FakeShell shell;
  Router router{testing::shipped_context().permissions(),
                std::string(kKey),
                {"corvella", "localhost"},
                [](std::function<void()> task) { task(); }};
  // Set before the slot is started, since start() receives only the handle and has to find the
  // router through it.
  shell.handle.router = &router;
  const auto slots = lib::service_registrations();
  auto slot = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.name == "notification"; });
  // Stops the test before the end iterator is dereferenced. The next line does the same for a slot
  // whose start function is empty.
  ASSERT_NE(slot, slots.end());
  ASSERT_TRUE(slot->start);
  ASSERT_TRUE(slot->start(shell.handle));

  // The window is both hidden and minimized, so showing it alone would not bring it back; the log
  // at the end expects show, then unminimize, then focus.
  shell.main().visible = false;
  shell.main().minimized = true;
  auto activate = FakeOs::toast_activation();
  ASSERT_TRUE(activate);
  activate();  // from the backend's thread: nothing happens until the loop runs it
  EXPECT_TRUE(shell.app.log.entries().empty());
  ASSERT_EQ(shell.app.posted.size(), 1u);
  // The task is moved out and removed from the queue before it runs, so it would not disturb the
  // queue entry being executed if it posted another one.
  auto posted = std::move(shell.app.posted.front());
  shell.app.posted.pop_front();
  posted();
  EXPECT_EQ(shell.app.log.entries(), (std::vector<std::string>{"show:main", "unminimize:main", "set_focus:main"}));
}

TEST(NotificationRate, ABurstThenFourASecondTheExcessRejected) {
  // The service's clock and the test share this time point. Time passes only when the loop below
  // advances it, so the rates are exact and the test does not sleep.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{});
  Router router{testing::shipped_context().permissions(),
                std::string(kKey),
                {"corvella", "localhost"},
                [](std::function<void()> task) { task(); }};
  router.add_service(make_notification_service(testing::shipped_context(), [now] { return *now; }));
  // This test does not use the fixture, so it empties the shared toast list itself; the final
  // count would otherwise include toasts from earlier tests.
  FakeOs::clear_toasts();
  auto notify = [&] {
    std::string answer;
    IpcCall c{std::string(kKey), kApp, "plugin:notification|notify", R"({"options":{"title":"x"}})", "main", "main"};
    router.handle(
        std::move(c), [&](IpcReply r) { answer = (r.kind == IpcReply::Kind::Resolve ? "ok:" : "err:") + r.payload; },
        nullptr);
    return answer;
  };
  struct Step {
    const char* name;
    std::chrono::milliseconds advance;
    int calls;
    int shown;  // of these calls
  };
  // The advance is applied before each call. In the first step the clock stands still, so 300 of
  // 310 calls pass and 10 are rejected. In the second, 9800 calls 2 ms apart cover 19.6 s, and at
  // four a second that allows 78.4, so about 78. The last call comes 5 s later, when the allowance
  // has had time to recover.
  const Step steps[] = {
      {"the burst", std::chrono::milliseconds(0), 310, 300},
      {"a flood of 490 a second for 20 s: four a second", std::chrono::milliseconds(2), 9800, 78},
      {"after a pause, one at once", std::chrono::milliseconds(5000), 1, 1},
  };
  std::size_t total = 0;
  for (const auto& step : steps) {
    int shown = 0;
    for (int i = 0; i < step.calls; ++i) {
      *now += step.advance;
      const std::string answer = notify();
      if (answer == "ok:null") {
        ++shown;
      } else {
        EXPECT_EQ(answer, "err:" + std::string(kTooManyNotifications)) << step.name;
      }
    }
    // The tolerance of one covers the fraction of an allowance left over at a step's edge, such as
    // the 0.4 in 78.4.
    EXPECT_NEAR(shown, step.shown, 1) << step.name;
    total += std::size_t(shown);
  }
  // Compared with the calls that were really answered "ok:null", not with the expected numbers, so
  // this check is exact despite the tolerance above.
  EXPECT_EQ(FakeOs::toasts().size(), total) << "only what was allowed reached the desktop";
}

TEST_F(NotificationServiceTest, AFullQueueRejectsTheCall) {
  FakeOs::set_toast_queue_full(true);
  EXPECT_EQ(call(kApp, "plugin:notification|notify", R"({"options":{"title":"x"}})"),
            "err:" + std::string(kNotificationQueueFull));
  // The flag belongs to the shared FakeOs, so the test puts it back itself. EXPECT_EQ carries on
  // after a failure, so this line is reached either way. The same call then succeeds, which shows
  // that a full queue refuses only the call at hand.
  FakeOs::set_toast_queue_full(false);
  EXPECT_EQ(call(kApp, "plugin:notification|notify", R"({"options":{"title":"x"}})"), "ok:null");
}

}  // namespace
}  // namespace corvella::bridge
