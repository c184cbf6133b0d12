// The updater's page-bridge operations without the network: arguments and
// their messages, metadata, handles, the date text and the progress messages.
// Downloads over real connections are in the end-to-end suite.
#include <gtest/gtest.h>

#include <atomic>

#include "update/bridge_ops.hpp"

namespace corvella::update {
namespace {
using nlohmann::json;

// [[name, value], ...] (a braced list of pairs would read as a JSON object).
json hdrs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  json out = json::array();
  for (const auto& [name, value] : pairs) out.push_back(json::array({name, value}));
  return out;
}

// The payload of a resolved call is JSON text, but a rejected call carries its message as plain
// text, which value() cannot parse and would throw on. Tests check kind before they call value(),
// or compare payload directly.
struct Reply {
  std::string kind;  // "resolve" or "reject"
  std::string payload;
  json value() const { return json::parse(payload); }
};

// Each test gets its own bridge, with one endpoint, version 1.2.0 and a fetch function that
// answers from memory. A test steers the answer by assigning `manifest` before a call and sees
// what would have been sent in `requests`.
class UpdaterOps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_shared<UpdaterBridge>();
    d->service.settings.pubkey = "unused";
    d->service.settings.endpoints.push_back(*support::Url::parse("https://releases.example/latest.json"));
    d->app.product_name = "Corvella";
    d->app.version = *support::Version::parse("1.2.0");
    d->app.args = {"/opt/corvella/corvella-desktop"};
    d->app.current_exe = [] { return Result<std::filesystem::path>("/opt/corvella/corvella-desktop"); };
    d->app.os_name = "linux";
    d->app.bundle_type = BundleType::appimage;
    d->resources = std::make_shared<bridge::ResourceTable>();
    // The lambda captures the fixture and copies `manifest` on each request, so a test may replace
    // the text after SetUp has run. Requests are recorded before the answer is built, which lets a
    // test prove that a refused call sent nothing.
    d->fetch = [this](const support::http::Client&, const support::http::Request& request) -> Result<EndpointReply> {
      requests.push_back(request);
      return EndpointReply{200, manifest};
    };
    // The test keeps its own pointer to the bridge, since the handles that operations give out can
    // only be looked up in this resource table.
    deps = d;
    service = make_updater_service(deps);
  }

  // Runs one operation as the page would and returns its answer. The reply callback writes to a
  // local by reference, so the operation has to answer before it returns. If it does not answer,
  // kind stays empty and matches neither "resolve" nor "reject".
  Reply call(const std::string& op, json args) {
    Reply reply;
    bridge::Call c(
        "plugin:updater|" + op, op, std::move(args), {}, "main",
        [&reply](platform::IpcReply r) {
          reply.kind = r.kind == platform::IpcReply::Kind::Resolve ? "resolve" : "reject";
          reply.payload = r.payload;
        },
        nullptr);
    const bridge::Operation* operation = service->find(op);
    // EXPECT is used because ASSERT macros need a function that returns void. The check on the
    // next line then keeps a missing operation from being dereferenced.
    EXPECT_NE(operation, nullptr) << op;
    if (operation) (*operation)(c);
    return reply;
  }

  // The text differs on purpose from what the metadata shows: the version has a leading "v", the
  // fraction ends in a zero and `extra` is a field of no known use. The platform key names system,
  // architecture and bundle, matching the linux and appimage settings of SetUp.
  std::string manifest =
      R"({"version":"v1.3.0","notes":"Fixes","pub_date":"2026-03-01T10:20:30.250+02:00","extra":[1],)"
      R"("platforms":{"linux-x86_64-appimage":{"url":"https://releases.example/c.AppImage","signature":"sig"}}})";
  std::vector<support::http::Request> requests;
  std::shared_ptr<UpdaterBridge> deps;
  std::shared_ptr<bridge::Service> service;
};

TEST_F(UpdaterOps, CheckStoresTheUpdateAndAnswersItsMetadata) {
  const Reply r = call("check", json::object());
  ASSERT_EQ(r.kind, "resolve") << r.payload;
  const json meta = r.value();
  EXPECT_EQ(meta["currentVersion"], "1.2.0");
  EXPECT_EQ(meta["version"], "1.3.0");
  // The fraction .250 loses its trailing zero, and the offset +02:00 is kept, not converted to
  // UTC.
  EXPECT_EQ(meta["date"], "2026-03-01T10:20:30.25+02:00");
  EXPECT_EQ(meta["body"], "Fixes");
  // The raw form is the manifest as received, so it still has "v1.3.0" and `extra` while the
  // fields above are normalised.
  EXPECT_EQ(meta["rawJson"], json::parse(manifest));
  // The answer carries only a number. The update itself stays in the table, and later calls such
  // as download and install name it by this id.
  auto stored = deps->resources->get_typed<PendingUpdate>(meta["rid"].get<std::uint32_t>());
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->download_url, "https://releases.example/c.AppImage");
  EXPECT_EQ((*stored)->target, "linux-x86_64-appimage");
  // The Linux build names itself "linux" in the request's target keys.
  ASSERT_EQ(requests.size(), 1u);
}

// The offered 1.1.0 is older than the running 1.2.0, so a plain check resolves with null, which is
// a normal answer and not a rejection. A null option counts as one that was not given.
TEST_F(UpdaterOps, CheckOptions) {
  manifest = R"({"version":"1.1.0","url":"https://releases.example/old","signature":"s"})";
  EXPECT_EQ(call("check", json::object()).payload, "null");
  EXPECT_EQ(call("check", {{"allowDowngrades", nullptr}}).payload, "null");
  const Reply down = call("check", {{"allowDowngrades", true}, {"headers", hdrs({{"X-One", "1"}, {"x-two", "2"}})}});
  ASSERT_EQ(down.kind, "resolve") << down.payload;
  EXPECT_EQ(down.value()["version"], "1.1.0");
  EXPECT_EQ(down.value()["date"], nullptr);
  EXPECT_EQ(down.value()["body"], nullptr);
  // This is the request of the third call, as the two before it also reached the fetch function.
  // The reference points into the vector, so another call here could leave it dangling.
  const auto& sent = requests.back().headers;
  // The headers were sent as "X-One" and "x-two", and the lookup finds both whatever their case.
  // The Accept header was not passed in; the check adds it.
  EXPECT_EQ(support::http::find_header(sent, "x-one").value_or(""), "1");
  EXPECT_EQ(support::http::find_header(sent, "x-two").value_or(""), "2");
  EXPECT_EQ(support::http::find_header(sent, "accept").value_or(""), "application/json");
}

TEST_F(UpdaterOps, BadArgumentsAreRefusedWithTheirMessages) {
  // In each row the inner braces form a JSON object with one member, and the outer ones pair it
  // with its message. The "nul\0" value is built with an explicit length of 4, because without it
  // the string would end before the zero byte and the header would be valid.
  const std::pair<json, std::string> cases[] = {
      {{{"headers", hdrs({{"bad name", "v"}})}}, "invalid HTTP header name"},
      {{{"headers", hdrs({{"", "v"}})}}, "invalid HTTP header name"},
      {{{"headers", hdrs({{"X-Ok", "line\nbreak"}})}}, "failed to parse header value"},
      {{{"headers", hdrs({{"X-Ok", std::string("nul\0", 4)}})}}, "failed to parse header value"},
      {{{"headers", "X-Ok: 1"}}, "invalid type for `headers`, expected a list of [name, value] pairs"},
      {{{"headers", json::array({json::array({"X-Ok"})})}},
       "invalid type for `headers`, expected a list of [name, value] pairs"},
      {{{"timeout", -1}}, "invalid type for `timeout`, expected a u64 number of milliseconds"},
      {{{"timeout", "5"}}, "invalid type for `timeout`, expected a u64 number of milliseconds"},
      {{{"target", 5}}, "invalid type for `target`, expected a string"},
      {{{"allowDowngrades", "yes"}}, "invalid type for `allowDowngrades`, expected a boolean"},
  };
  for (const auto& [args, message] : cases) {
    const Reply r = call("check", args);
    EXPECT_EQ(r.kind, "reject") << args.dump();
    EXPECT_EQ(r.payload, message) << args.dump();
  }
  const Reply proxy = call("check", {{"proxy", "not a url"}});
  EXPECT_EQ(proxy.kind, "reject");
  // The text for a bad proxy is not pinned, only that there is one.
  EXPECT_FALSE(proxy.payload.empty());
  EXPECT_TRUE(requests.empty()) << "a refused call reached the network";
}

// Three failures have to stay apart: a field that is absent, an id that is not in the table, and
// an id whose entry has another type. The first needs no lookup, and the other two name the id in
// the message.
TEST_F(UpdaterOps, HandlesAreCheckedByKind) {
  const auto update_rid = call("check", json::object()).value()["rid"].get<std::uint32_t>();
  // This entry is live in the same table but holds a string. It shows that a handle is matched by
  // type as well as by number.
  const auto other_rid = deps->resources->add_typed(std::make_shared<std::string>("not an update"));
  // Where a row tests a later argument, the earlier ones are valid. The last row, for example, has
  // a real update and a well-formed channel, so only the header name can cause the refusal. An
  // update's own id given as `bytesRid` is also refused, since an update is not downloaded bytes.
  const std::tuple<std::string, json, std::string> cases[] = {
      {"install", {{"updateRid", update_rid}}, "missing field `bytesRid`"},
      {"install", {{"bytesRid", 1}}, "missing field `updateRid`"},
      {"install", {{"updateRid", 999}, {"bytesRid", 1}}, "resource id 999 is invalid"},
      {"install",
       {{"updateRid", other_rid}, {"bytesRid", 1}},
       "resource id " + std::to_string(other_rid) + " is of another kind"},
      {"install",
       {{"updateRid", update_rid}, {"bytesRid", update_rid}},
       "resource id " + std::to_string(update_rid) + " is of another kind"},
      {"install", {{"updateRid", -1}, {"bytesRid", 1}}, "invalid type for `updateRid`, expected a u32"},
      {"download", {{"rid", update_rid}}, "missing field `onEvent`"},
      {"download", {{"rid", update_rid}, {"onEvent", "nope"}}, "invalid channel value `nope`"},
      {"download",
       {{"rid", other_rid}, {"onEvent", "__CHANNEL__:7"}},
       "resource id " + std::to_string(other_rid) + " is of another kind"},
      {"download_and_install", {{"onEvent", "__CHANNEL__:7"}}, "missing field `rid`"},
      {"download",
       {{"rid", update_rid}, {"onEvent", "__CHANNEL__:7"}, {"headers", hdrs({{"a b", "v"}})}},
       "invalid HTTP header name"},
  };
  for (const auto& [op, args, message] : cases) {
    const Reply r = call(op, args);
    EXPECT_EQ(r.kind, "reject") << op << " " << args.dump();
    EXPECT_EQ(r.payload, message) << op << " " << args.dump();
  }
}

TEST(UpdateDate, FormatRule) {
  using support::DateTime;
  // The last two fields are nanoseconds and the offset in seconds. Trailing zeros of the fraction
  // are dropped, so 1'000 ns gives .000001, and a zero fraction leaves out the point as well. An
  // offset of 0 is written as Z, and 5 * 3600 + 30 * 60 = 19800 gives +05:30. The year is padded
  // to four digits.
  const std::pair<DateTime, std::string> cases[] = {
      {{2026, 3, 1, 10, 20, 30, 0, 0}, "2026-03-01T10:20:30Z"},
      {{2026, 3, 1, 10, 20, 30, 500'000'000, 0}, "2026-03-01T10:20:30.5Z"},
      {{2026, 3, 1, 10, 20, 30, 123'456'789, 0}, "2026-03-01T10:20:30.123456789Z"},
      {{2026, 3, 1, 10, 20, 30, 1'000, 0}, "2026-03-01T10:20:30.000001Z"},
      {{999, 12, 31, 23, 59, 59, 0, 5 * 3600 + 30 * 60}, "0999-12-31T23:59:59+05:30"},
      {{2026, 1, 2, 3, 4, 5, 0, -(9 * 3600 + 45 * 60)}, "2026-01-02T03:04:05-09:45"},
      {{2026, 1, 2, 3, 4, 5, 0, 23 * 3600 + 59 * 60}, "2026-01-02T03:04:05+23:59"},
  };
  for (const auto& [date, text] : cases) {
    auto got = format_update_date(date);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, text);
  }
  // The text has room for a four-digit year without a sign and an offset in whole minutes below
  // one day. That rules out the years 10000 and -1, an offset of 24 hours, and one of 3601
  // seconds, whose odd second could not be written.
  const DateTime bad[] = {
      {10000, 1, 1, 0, 0, 0, 0, 0},
      {-1, 1, 1, 0, 0, 0, 0, 0},
      {2026, 1, 1, 0, 0, 0, 0, 24 * 3600},
      {2026, 1, 1, 0, 0, 0, 0, 3600 + 1},
  };
  for (const auto& date : bad) {
    auto got = format_update_date(date);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Failed to format date");
  }
}

// The expected texts have "data" before "event" because the JSON library keeps object keys sorted.
// An unknown length is sent as an explicit null, while the finished message has no data member at
// all.
TEST(UpdateProgress, MessageTexts) {
  EXPECT_EQ(started_message(5242880).dump(), R"({"data":{"contentLength":5242880},"event":"Started"})");
  EXPECT_EQ(started_message(std::nullopt).dump(), R"({"data":{"contentLength":null},"event":"Started"})");
  EXPECT_EQ(progress_message(16384).dump(), R"({"data":{"chunkLength":16384},"event":"Progress"})");
  EXPECT_EQ(finished_message().dump(), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace corvella::update
