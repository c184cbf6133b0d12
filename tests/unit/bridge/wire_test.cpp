// Reading bridge messages off the wire and writing the reply and channel texts: what a
// page can send (well-formed, malformed, deep, huge) and what it gets back.
#include "bridge/wire.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvella::bridge::wire {
namespace {

using platform::IpcReply;

// The path, query and fragment matter: the tests compare `origin_url` with this whole string, so a
// reader that cut the address down to scheme and host would fail them.
const std::string kOrigin = "https://app.corvella.app/board?x=1#y";

// Builds the wire form, which is the sender's address, one newline, then the JSON text. The
// newline is the separator, so the address itself must not contain one.
std::string message(std::string_view call) { return kOrigin + "\n" + std::string(call); }

// Builds balanced arrays, so `nested(3)` is `[[[]]]`. Inside a call the surrounding object is a
// level too, so `nested(n)` as an argument reaches n + 1 levels.
std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The expected `id` and `args` are raw JSON text, while `key` and `cmd` are decoded strings. A
// string id therefore keeps its quotes here, as in `"s"`, but the key `K` has none.
struct Good {
  const char* name;
  std::string call;
  std::string id, key, cmd, args;
};

TEST(WireTest, ReadsWellFormedCalls) {
  // A missing id reads as `null` and missing arguments as `{}`. Arguments come back as the exact
  // slice of the input: inner spaces stay, spaces around the value go, and `1e400` survives
  // although it is beyond what a double can hold. The deepest accepted values use `kMaxDepth - 1`
  // brackets because the call's own object takes the remaining level.
  const Good cases[] = {
      {"the bridge's own shape", R"({"id":7,"key":"K","cmd":"plugin:window|minimize","args":{"label":"main"}})", "7",
       "K", "plugin:window|minimize", R"({"label":"main"})"},
      {"no args, no id", R"({"key":"K","cmd":"c"})", "null", "K", "c", "{}"},
      {"members in any order, others ignored",
       R"({"options":{"a":[1,2]},"args":[1,"x"],"cmd":"c","x":null,"key":"K","id":"s"})", R"("s")", "K", "c",
       R"([1,"x"])"},
      {"space everywhere", " \t{ \"id\" : 1 ,\r\n\"key\":\"K\" , \"cmd\" : \"c\" , \"args\" : { \"a\" : 1 } }\n ", "1",
       "K", "c", R"({ "a" : 1 })"},
      {"escaped names and values", R"({"\u0069d":2,"k\u0065y":"K\"\\","cmd":"plugin:a\u007cb\/c\n"})", "2", "K\"\\",
       "plugin:a|b/c\n", "{}"},
      {"repeated members: the last counts", R"({"id":1,"id":2,"key":"A","key":"K","cmd":"c","args":1,"args":{}})", "2",
       "K", "c", "{}"},
      {"surrogate pairs and UTF-8", "{\"key\":\"K\",\"cmd\":\"\\ud83d\\ude00\xc3\xa9\",\"args\":\"\xf0\x9f\x98\x80\"}",
       "null", "K", "\xf0\x9f\x98\x80\xc3\xa9", "\"\xf0\x9f\x98\x80\""},
      {"numbers and literals", R"({"id":-0.5e+3,"key":"K","cmd":"c","args":[0,-1,1.25,2E-2,1e400,true,false,null]})",
       "-0.5e+3", "K", "c", "[0,-1,1.25,2E-2,1e400,true,false,null]"},
      {"an id that is an object", R"({"id":{"a":[1]},"key":"K","cmd":"c"})", R"({"a":[1]})", "K", "c", "{}"},
      {"the deepest arguments allowed", R"({"id":1,"key":"K","cmd":"c","args":)" + nested(kMaxDepth - 1) + "}", "1",
       "K", "c", nested(kMaxDepth - 1)},
      {"the deepest id allowed", R"({"id":)" + nested(kMaxDepth - 1) + R"(,"key":"K","cmd":"c"})",
       nested(kMaxDepth - 1), "K", "c", "{}"},
  };
  for (const auto& c : cases) {
    const Message m = read_message(message(c.call));
    EXPECT_EQ(m.fault, Fault::None) << c.name;
    EXPECT_EQ(m.id, c.id) << c.name;
    EXPECT_EQ(m.call.invoke_key, c.key) << c.name;
    EXPECT_EQ(m.call.command, c.cmd) << c.name;
    EXPECT_EQ(m.call.args_json, c.args) << c.name;
    EXPECT_EQ(m.call.origin_url, kOrigin) << c.name;
  }
}

TEST(WireTest, TheSenderIsEverythingBeforeTheFirstNewline) {
  // The `\\n` sequences are JSON escapes, a backslash and an `n` on the wire, so the one raw
  // newline is the separator. In the command the escape is decoded to a real newline.
  const Message m = read_message("corvella://localhost/\n{\"key\":\"K\",\"cmd\":\"a\\nb\",\"args\":\"\\n\"}");
  EXPECT_EQ(m.fault, Fault::None);
  EXPECT_EQ(m.call.origin_url, "corvella://localhost/");
  EXPECT_EQ(m.call.command, "a\nb");
  // An empty address line still counts as a sender line and gives an empty origin.
  EXPECT_EQ(read_message("\n{\"key\":\"K\",\"cmd\":\"c\"}").call.origin_url, "");
}

TEST(WireTest, RefusesMalformedCalls) {
  // Apart from the first entry, each text starts with the separator, so the fault lies in the JSON
  // after it. Many of the bad values sit in `args`, which is handed on as raw text but must still
  // be checked for escapes, surrogates, UTF-8 and number syntax. The NUL entry passes its length,
  // 23, because a string built from the bare literal would stop at the NUL and leave a well-formed
  // call.
  const std::pair<const char*, std::string> cases[] = {
      {"no newline", R"({"key":"K","cmd":"c"})"},
      {"empty", "\n"},
      {"not an object", "\n[1]"},
      {"a string", "\n\"x\""},
      {"trailing text", "\n{\"key\":\"K\",\"cmd\":\"c\"} x"},
      {"two objects", "\n{\"key\":\"K\",\"cmd\":\"c\"}{}"},
      {"no key", "\n{\"cmd\":\"c\"}"},
      {"no command", "\n{\"key\":\"K\"}"},
      {"key not a string", "\n{\"key\":1,\"cmd\":\"c\"}"},
      {"command not a string", "\n{\"key\":\"K\",\"cmd\":[\"c\"]}"},
      {"lone high surrogate", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":{\"note\":\"x\\ud800y\"}}"},
      {"lone high surrogate at the end", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\ud800\"}"},
      {"lone low surrogate", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\udc00\"}"},
      {"high then no low", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\ud800\\u0041\"}"},
      {"reversed pair", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\udc00\\ud800\"}"},
      {"surrogate in a name", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":{\"\\udfff\":1}}"},
      {"short escape", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\u12\"}"},
      {"bad escape", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\x41\"}"},
      {"escape at the end", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\\"},
      {"raw control character", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"a\tb\"}"},
      {"overlong UTF-8", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\xc0\xaf\"}"},
      {"UTF-8 surrogate", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\xed\xa0\x80\"}"},
      {"UTF-8 above U+10FFFF", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\xf4\x90\x80\x80\"}"},
      {"cut UTF-8", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\xe2\x82\"}"},
      {"stray byte", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"\xff\"}"},
      {"UTF-8 outside strings", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\xc3\xa9}"},
      {"unterminated", "\n{\"id\":1,\"key\":\"K\",\"cmd\":\"c\",\"args\":{"},
      {"unterminated string", "\n{\"key\":\"K\",\"cmd\":\"c"},
      {"trailing comma", "\n{\"key\":\"K\",\"cmd\":\"c\",}"},
      {"missing comma", "\n{\"key\":\"K\" \"cmd\":\"c\"}"},
      {"missing colon", "\n{\"key\" \"K\",\"cmd\":\"c\"}"},
      {"bare name", "\n{key:\"K\",\"cmd\":\"c\"}"},
      {"single quotes", "\n{'key':'K','cmd':'c'}"},
      {"leading zero", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":01}"},
      {"bare minus", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":-}"},
      {"dot without digits", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":1.}"},
      {"exponent without digits", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":1e+}"},
      {"plus sign", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":+1}"},
      {"NaN", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":NaN}"},
      {"cut literal", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":tru}"},
      {"mismatched brackets", "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":[1}}"},
      {"NUL byte", std::string("\n{\"key\":\"K\",\"cmd\":\"c\"}\0", 23)},
  };
  for (const auto& [name, text] : cases) {
    const Message m = read_message(text);
    EXPECT_EQ(m.fault, Fault::Malformed) << name;
    // All these causes share one text, so the page is not told which rule its message broke.
    EXPECT_EQ(fault_message(m.fault), "malformed bridge message") << name;
  }
}

// What was read before a fault comes back with it: the reply still finds its promise, and
// a wrong key is still told apart. Nothing past the fault is looked at.
TEST(WireTest, KeepsWhatWasReadBeforeAFault) {
  // `key` is optional so that a key not yet reached (`nullopt`) differs from one that was read,
  // even an empty one. It is compared with `Message::invoke_key`, not with the field inside
  // `call`.
  struct Case {
    const char* name;
    std::string call;
    Fault fault;
    std::string id;
    std::optional<std::string> key;
  };
  // Far beyond `kMaxDepth`, so a reader that descended to the bottom before checking would go
  // 100,000 levels deep. The case that never closes its brackets shows that the limit is noticed
  // on the way in: it yields `TooDeep`, not `Malformed`.
  const std::string deep = nested(100'000);
  // Member order decides what survives. With `args` before `key`, the id `7` is kept but the key
  // is not; with the key first, both are. An id counts once its whole value has been read, so a
  // fault inside the id, as in `[1,]`, leaves `null`.
  const Case cases[] = {
      {"deep args after the key", R"({"id":7,"key":"K","cmd":"c","args":)" + deep + "}", Fault::TooDeep, "7", "K"},
      {"deep args before the key", R"({"id":7,"args":)" + deep + R"(,"key":"K","cmd":"c"})", Fault::TooDeep, "7",
       std::nullopt},
      {"deep id", R"({"id":)" + deep + R"(,"key":"K","cmd":"c"})", Fault::TooDeep, "null", std::nullopt},
      {"deep and never closed", R"({"id":1,"key":"K","cmd":"c","args":)" + std::string(100'000, '['), Fault::TooDeep,
       "1", "K"},
      {"one level too deep", R"({"id":1,"key":"K","cmd":"c","args":)" + nested(kMaxDepth) + "}", Fault::TooDeep, "1",
       "K"},
      {"id one level too deep", R"({"id":)" + nested(kMaxDepth) + R"(,"key":"K","cmd":"c"})", Fault::TooDeep, "null",
       std::nullopt},
      {"malformed args after id and key", R"({"id":"a","key":"K","cmd":"c","args":"\ud800"})", Fault::Malformed,
       R"("a")", "K"},
      {"malformed id", R"({"id":[1,],"key":"K","cmd":"c"})", Fault::Malformed, "null", std::nullopt},
  };
  for (const auto& c : cases) {
    const Message m = read_message(message(c.call));
    EXPECT_EQ(m.fault, c.fault) << c.name;
    EXPECT_EQ(m.id, c.id) << c.name;
    EXPECT_EQ(m.invoke_key, c.key) << c.name;
  }
}

TEST(WireTest, SizeLimitCountsTheWholeMessage) {
  const std::string head = kOrigin + "\n{\"key\":\"K\",\"cmd\":\"c\",\"args\":\"";
  const std::string tail = "\"}";
  // The filler is the limit minus everything around it, so address, newline and JSON together come
  // to exactly `kMaxMessageBytes`. The text below has one more `x` and is the smallest that must
  // be refused.
  std::string at_limit = head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
  std::string over = head + std::string(kMaxMessageBytes - head.size() - tail.size() + 1, 'x') + tail;

  const Message ok = read_message(std::move(at_limit));
  EXPECT_EQ(ok.fault, Fault::None);
  // The 2 stands for the quotes around the string, which belong to the raw argument text.
  EXPECT_EQ(ok.call.args_json.size(), kMaxMessageBytes - head.size() - tail.size() + 2);

  // Unlike a nesting or syntax fault, an oversized message gives back nothing it contains: the key
  // stands near the start of this one and is still absent from the result.
  const Message refused = read_message(std::move(over));
  EXPECT_EQ(refused.fault, Fault::TooLarge);
  EXPECT_EQ(refused.id, "null");
  EXPECT_FALSE(refused.invoke_key);
  EXPECT_EQ(refused.call.args_json, "");
}

TEST(WireTest, ExactTexts) {
  // The expected limits are spelled out as text, so these lines do not follow `kMaxMessageBytes`
  // or `kMaxDepth` when those change.
  EXPECT_EQ(fault_message(Fault::None), "");
  EXPECT_EQ(fault_message(Fault::Malformed), "malformed bridge message");
  EXPECT_EQ(fault_message(Fault::TooLarge), "bridge message too large: the limit is 16 MiB");
  EXPECT_EQ(fault_message(Fault::TooDeep), "bridge message nested too deeply: the limit is 512 levels");

  // Each entry holds the raw id, the reply and the expected text. The id and a resolved value are
  // inserted as JSON without quoting, and an empty resolved value becomes `null`. A rejection is
  // plain text, so it is quoted and escaped, and an invalid byte turns into U+FFFD. A dropped
  // reply gives an empty text, meaning that nothing is sent.
  const std::tuple<std::string, IpcReply, std::string> replies[] = {
      {"7", IpcReply::resolve("false"), R"({"id":7,"ok":false})"},
      {"7", IpcReply::resolve(""), R"({"id":7,"ok":null})"},
      {R"({"a":[1]})", IpcReply::resolve(R"({"x":"y"})"), R"({"id":{"a":[1]},"ok":{"x":"y"}})"},
      {"null", IpcReply::reject("Command plugin:window|set_title not allowed by ACL"),
       R"({"id":null,"err":"Command plugin:window|set_title not allowed by ACL"})"},
      {"\"s\"", IpcReply::reject("a \"quoted\"\n\\ \x01 text"), R"({"id":"s","err":"a \"quoted\"\n\\ \u0001 text"})"},
      {"1", IpcReply::reject("bad \xff byte"), "{\"id\":1,\"err\":\"bad \xef\xbf\xbd byte\"}"},
      {"7", IpcReply::drop(), ""},
  };
  for (const auto& [id, reply, want] : replies) {
    EXPECT_EQ(reply_text(id, reply), want);
    // The empty text of a dropped reply is not JSON and would fail the parse. With exceptions
    // turned off, a bad text yields a discarded value instead of a throw.
    if (!want.empty()) {
      EXPECT_FALSE(nlohmann::json::parse(want, nullptr, false).is_discarded()) << want;
    }
  }
  // The largest 32-bit unsigned value, which would come out as -1 if the id passed through a
  // signed 32-bit integer.
  EXPECT_EQ(channel_text(4294967295u, R"({"n":1})"), R"({"id":4294967295,"message":{"n":1}})");
}

// What reaches the page's messenger: each frame is JSON whose members carry the text
// back exactly (invalid UTF-8 as U+FFFD), with nothing that would end a script's string.
TEST(WireTest, FramesForTheMessenger) {
  struct Case {
    const char* name;
    std::string frame;
    nlohmann::json want;  // the frame's members
  };
  // The reply already contains JSON escapes, and the frame carries it as a JSON string, so each
  // backslash and quote has to be escaped a second time and come back unchanged after one parse.
  const std::string quoted = R"({"id":1,"err":"a \"quoted\" \\ text"})";
  // JSON allows these two characters unescaped in strings, but JavaScript before ES2019 treated
  // them as line ends inside a string literal, so the frame has to escape them.
  const std::string separators = "{\"id\":1,\"ok\":\"line\u2028and\u2029paragraph\"}";
  // The NUL is appended as a character because a plain literal would be cut off there.
  const std::string nul = std::string("raw ") + '\0' + " nul";
  // `seq` appears as a number when a sequence text is given and is left out when that text is
  // empty. `unnamed` marks a single reply whose id is the literal `null`; a batch is not marked
  // even if its first reply has such an id, nor is the string id `"null,"`, so matching the first
  // characters loosely would be wrong.
  const Case cases[] = {
      {"a resolved call", reply_frame("", R"({"id":7,"ok":{"x":[1]}})"), {{"reply", R"({"id":7,"ok":{"x":[1]}})"}}},
      {"a rejected call, numbered",
       reply_frame("12", R"({"id":7,"err":"no"})"),
       {{"reply", R"({"id":7,"err":"no"})"}, {"seq", 12}}},
      {"a reply that names no call",
       reply_frame("3", R"({"id":null,"err":"malformed bridge message"})"),
       {{"reply", R"({"id":null,"err":"malformed bridge message"})"}, {"unnamed", true}, {"seq", 3}}},
      {"the shell failed on the message",
       messenger_codec().failed("4"),
       {{"reply", R"({"id":null,"err":"internal error"})"}, {"unnamed", true}, {"seq", 4}}},
      {"a batch's reply names its calls",
       reply_frame("", R"([{"id":null,"err":"x"},{"id":2,"ok":null}])"),
       {{"reply", R"([{"id":null,"err":"x"},{"id":2,"ok":null}])"}}},
      {"a call whose id merely starts like null",
       reply_frame("", R"({"id":"null,","ok":1})"),
       {{"reply", R"({"id":"null,","ok":1})"}}},
      {"quotes and backslashes", reply_frame("", quoted), {{"reply", quoted}}},
      {"line and paragraph separators", reply_frame("", separators), {{"reply", separators}}},
      {"NUL", messenger_codec().channel(9, nul), {{"channel", 9}, {"text", nul}}},
      {"a channel message",
       channel_frame(4294967295u, R"({"id":4294967295,"message":{"n":1}})"),
       {{"channel", 4294967295u}, {"text", R"({"id":4294967295,"message":{"n":1}})"}}},
      {"invalid UTF-8", channel_frame(1, "bad \xff byte"), {{"channel", 1}, {"text", "bad \xef\xbf\xbd byte"}}},
  };
  for (const auto& c : cases) {
    const auto members = nlohmann::json::parse(c.frame, nullptr, false);
    EXPECT_EQ(members, c.want) << c.name << ": " << c.frame;
    for (const char* raw : {"\xe2\x80\xa8", "\xe2\x80\xa9", "\n"})
      EXPECT_EQ(c.frame.find(raw), std::string::npos) << c.name << ": " << c.frame;
    // NUL is searched for as a character, since a C string holding just NUL is empty and would be
    // found in any frame.
    EXPECT_EQ(c.frame.find('\0'), std::string::npos) << c.name;
  }
  // No answer, no frame.
  EXPECT_EQ(reply_frame("5", ""), "");
  EXPECT_EQ(messenger_codec().reply("5", ""), "");
  EXPECT_EQ(messenger_codec().reply("", R"({"id":1,"ok":2})"), reply_frame("", R"({"id":1,"ok":2})"));
  // The number a transport puts before a call, as far as it is one.
  const std::tuple<std::string, std::string, std::string> numbered[] = {
      {"12\n{\"id\":1}", "12", "{\"id\":1}"},
      {"123456789012345\n[]", "123456789012345", "[]"},
      {"1234567890123456\n[]", "", "1234567890123456\n[]"},  // too long to be one
      {"\n{}", "", "\n{}"},
      {"1x\n{}", "", "1x\n{}"},
      {"-1\n{}", "", "-1\n{}"},
      {"{\"id\":1}", "", "{\"id\":1}"},
  };
  // On success the digits and their newline are removed from the text. Otherwise the result is
  // empty and the text stays whole, newline included: fifteen digits pass, while sixteen, a sign,
  // a letter or no digits at all do not.
  for (const auto& [body, seq, rest] : numbered) {
    // A copy, because `take_sequence` edits its argument in place.
    std::string text = body;
    EXPECT_EQ(messenger_codec().take_sequence(text), seq) << body;
    EXPECT_EQ(text, rest) << body;
  }
  // The prefix the page's Channel writes is the one the router reads.
  EXPECT_EQ(messenger_codec().channel_prefix(), kChannelPrefix);
}

TEST(WireTest, BatchesSplitIntoCallsOfOneSender) {
  EXPECT_FALSE(is_batch(message(R"({"key":"K","cmd":"c"})")));
  // The opening bracket counts only after an address line, so without a newline this is no batch.
  EXPECT_FALSE(is_batch("[no address line]"));
  // Whitespace, even a second newline, may stand between the address line and the bracket.
  EXPECT_TRUE(is_batch(message(" \n[]")));

  struct Case {
    const char* name;
    std::string batch;
    std::vector<std::string> ids;  // of the calls read, in order
    std::vector<Fault> faults;
  };
  // The string holds brackets, a comma, braces and an escaped quote. A splitter that counted
  // brackets without tracking strings and escapes would cut the call in the middle.
  const std::string call1 = R"({"id":1,"key":"K","cmd":"c","args":{"s":"],[\"}{,"}})";
  const std::string call2 = R"({"id":2,"key":"K","cmd":"d","args":[[1],{"a":[]}]})";
  // Two kinds of failure are kept apart. A bad call inside a sound array gets its own fault and
  // its neighbours are still read. A broken array gives one `Malformed` entry with a `null` id,
  // and even a good call before the break is not delivered: `[call1,]` yields one fault and no
  // call 1. An empty array yields no entries.
  const Case cases[] = {
      {"brackets, commas and quotes inside strings",
       "[" + call1 + "," + call2 + "]",
       {"1", "2"},
       {Fault::None, Fault::None}},
      {"space around calls", " [ " + call1 + " ,\n" + call2 + " ] ", {"1", "2"}, {Fault::None, Fault::None}},
      {"a call too deep stands alone",
       "[" + std::string(R"({"id":3,"key":"K","cmd":"c","args":)") + nested(kMaxDepth) + "}," + call2 + "]",
       {"3", "2"},
       {Fault::TooDeep, Fault::None}},
      {"a call that is no object", "[true," + call2 + "]", {"null", "2"}, {Fault::Malformed, Fault::None}},
      {"empty", "[]", {}, {}},
      {"trailing comma", "[" + call1 + ",]", {"null"}, {Fault::Malformed}},
      {"unterminated string", "[" + call1 + R"(,{"id":")", {"null"}, {Fault::Malformed}},
      {"unclosed", "[" + call1, {"null"}, {Fault::Malformed}},
      {"something after it", "[" + call1 + "]x", {"null"}, {Fault::Malformed}},
  };
  for (const auto& c : cases) {
    const auto calls = read_batch(message(c.batch));
    std::vector<std::string> ids;
    std::vector<Fault> faults;
    for (const auto& m : calls) {
      ids.push_back(m.id);
      faults.push_back(m.fault);
      if (m.fault == Fault::None) {
        EXPECT_EQ(m.call.origin_url, kOrigin) << c.name;
      }
    }
    // Comparing whole vectors checks the number and order of the calls as well as their values.
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(faults, c.faults) << c.name;
  }
  const auto read = read_batch(message("[" + call1 + "," + call2 + "]"));
  // Stops the test here on a wrong count, since the lines below index into the result.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].call.args_json, R"({"s":"],[\"}{,"})");
  EXPECT_EQ(read[1].call.command, "d");

  // The size limit holds for the whole batch, whatever each call weighs.
  const std::string half = R"({"id":1,"key":"K","cmd":"c","args":")" + std::string(kMaxMessageBytes / 2, 'x') + "\"}";
  // Each half carries `kMaxMessageBytes / 2` filler bytes and would fit alone; the two with their
  // JSON around them exceed the limit. The batch is refused as one entry, not one per call.
  const auto big = read_batch(message("[" + half + "," + half + "]"));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].fault, Fault::TooLarge);

  // The empty text of a dropped call is skipped without leaving a gap or a stray comma, so a
  // reply's position does not tell which call it answers; its id does.
  EXPECT_EQ(batch_reply_text({R"({"id":1,"ok":null})", "", R"({"id":3,"err":"x"})"}),
            R"([{"id":1,"ok":null},{"id":3,"err":"x"}])");
  // When no call has a reply the result is empty rather than `[]`, and `reply_frame` makes no
  // frame from an empty text.
  EXPECT_EQ(batch_reply_text({"", ""}), "");
}

}  // namespace
}  // namespace corvella::bridge::wire
