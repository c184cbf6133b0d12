/*
 * Tests the path from JSON text to typed C++ values, and the exact wording of the errors on the
 * way. json::parse turns text into a json::Value that keeps repeated members, and json::read then
 * fills a struct by following the table its json_record() returns. The sample structs cover nested
 * records, aliases, optional fields, enums, custom converters and the array form. The helpers
 * read_text and error_of join both stages, so the tables can pair an input with its message.
 */
#include "support/json.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

// A record shaped like the release manifest: alias, optional fields, a nested
// map of records, an array form of exactly six elements.
struct Entry {
  std::string url;
  std::string signature;
  // The function-local static builds the table once, on first use, and later calls share it. The
  // name given here, not the C++ type name, is what error messages show: `expected struct
  // PlatformEntry`.
  static const json::Record<Entry>& json_record() {
    static const json::Record<Entry> r{"PlatformEntry",
                                       {json::field("url", &Entry::url), json::field("signature", &Entry::signature)}};
    return r;
  }
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, Entry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  // The order of the fields matters, because the array form assigns elements by position. Swapping
  // two entries would leave object input working but read arrays into the wrong members. In object
  // form the std::optional members may be left out or null, without a call to optional().
  static const json::Record<Manifest>& json_record() {
    static const json::Record<Manifest> r{"RemoteRelease",
                                          {
                                              json::field("version", &Manifest::version).alias("name"),
                                              json::field("notes", &Manifest::notes),
                                              json::field("pub_date", &Manifest::pub_date),
                                              json::field("platforms", &Manifest::platforms),
                                              json::field("url", &Manifest::url),
                                              json::field("signature", &Manifest::signature),
                                          },
                                          json::ArrayForm{}};
    return r;
  }
};

// Shaped like a window-state record: integer ranges and booleans.
struct WindowRecord {
  std::uint32_t width = 0;
  std::int32_t x = 0;
  // The initial value does not make the field optional: without `visible` the read fails, since
  // its table entry has no optional() call.
  bool visible = true;
  static const json::Record<WindowRecord>& json_record() {
    static const json::Record<WindowRecord> r{
        "WindowState",
        {json::field("width", &WindowRecord::width), json::field("x", &WindowRecord::x),
         json::field("visible", &WindowRecord::visible)},
        json::ArrayForm{}};
    return r;
  }
};

enum class Mode { basic_ui, quiet, passive };

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool insecure = false;
  // Stays `passive` when `installMode` is absent, because an optional field that is missing leaves
  // the member untouched.
  Mode mode = Mode::passive;
  std::uint64_t timeout = 0;
  // Read from an array of two-element arrays, such as `[["a","b"]]`.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string upper;
  static const json::Record<Settings>& json_record() {
    // The JSON spelling may differ from the enumerator, as `basicUi` does from `basic_ui`. The
    // order here is the order in which the unknown-variant message lists the names.
    static const json::Enum<Mode> modes{
        {"basicUi", Mode::basic_ui}, {"quiet", Mode::quiet}, {"passive", Mode::passive}};
    // A custom converter receives the raw value and returns either the member's value or its own
    // error. Starting with json::read keeps the usual message for a value of the wrong type.
    static const auto shout = [](const json::Value& v) -> Result<std::string> {
      auto s = json::read<std::string>(v);
      if (!s) return s;
      if (s->empty()) return fail("empty text");
      // The cast to unsigned char is needed because std::toupper is undefined for negative values
      // other than EOF, which a plain char can hold for bytes above 127.
      for (auto& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    };
    static const json::Record<Settings> r{"UpdaterSettings",
                                          {
                                              json::field("endpoints", &Settings::endpoints).optional(),
                                              json::field("pubkey", &Settings::pubkey),
                                              json::field("dangerousInsecureTransportProtocol", &Settings::insecure)
                                                  .alias("dangerous-insecure-transport-protocol")
                                                  .optional(),
                                              json::field("installMode", &Settings::mode, modes).optional(),
                                              json::field("timeout", &Settings::timeout).optional(),
                                              json::field("headers", &Settings::headers).optional(),
                                              json::field("upper", &Settings::upper, shout).optional(),
                                          }};
    return r;
  }
};

// A syntax error is passed on unchanged, so callers see one Result whichever stage failed.
template <class T>
Result<T> read_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return json::read<T>(*doc);
}

// Success becomes the text `(no error)`, so a table can also state that an input must be accepted,
// and an unexpected success shows up as a readable mismatch.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? std::string("(no error)") : r.error().message;
}

TEST(JsonParse, KeepsRepeatedMembersInOrder) {
  auto v = json::parse(R"({"a":1,"b":[true,null,-2,1.5,"x"],"a":2})");
  ASSERT_TRUE(v) << v.error().message;
  const auto* members = v->as_object();
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "a");
  EXPECT_EQ((*members)[2].name, "a");
  EXPECT_EQ(*v->find("a")->as_unsigned(), 2u);  // the last one, as plain readers see it
  EXPECT_EQ(v->to_nlohmann(), nlohmann::json::parse(R"({"a":2,"b":[true,null,-2,1.5,"x"]})"));
  // Both sides are compared after conversion, because to_nlohmann() has already merged the
  // repeated `a` and the original member list cannot come back.
  EXPECT_EQ(json::Value::from_nlohmann(v->to_nlohmann()).to_nlohmann(), v->to_nlohmann());
}

TEST(JsonParse, RejectsWhatIsNotOneJsonText) {
  // Besides plain syntax faults, the list holds a lone surrogate escape, a byte that is not UTF-8,
  // a number too large for a double, and a byte order mark before an otherwise valid object.
  const char* bad[] = {"",         "{} x", "{'a':1}", "[1,]",    "{\"a\":1,}", "\"\\ud800\"",
                       "\"\xff\"", "01",   "NaN",     "// c\n1", "1e400",      "\xEF\xBB\xBF{}"};
  for (const char* text : bad) EXPECT_FALSE(json::parse(text)) << text;
  EXPECT_TRUE(json::parse(" \n{}\t "));
}

TEST(JsonParse, RefusesDeepNesting) {
  // 128 nested arrays are still accepted, so a lower limit would break this line.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
  // The brackets are never closed, so the text is also incomplete. The expected message shows that
  // the depth limit stops the parser before it reaches the end of the input.
  auto deep = json::parse(std::string(100000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonRecord, ReadsObjectsFieldByField) {
  // Unknown members are skipped at both levels, here `extra` and `more`, and an explicit null
  // leaves `notes` empty just as a missing member does.
  auto m = read_text<Manifest>(R"({"version":"1.3.0","notes":null,"extra":{"x":[1,1]},
      "platforms":{"windows-x86_64":{"url":"https://x/a.exe","signature":"c2ln","more":1}}})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version, "1.3.0");
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->url);
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->at("windows-x86_64").url, "https://x/a.exe");

  auto by_alias = read_text<Manifest>(R"({"name":"v1.0.0"})");
  ASSERT_TRUE(by_alias);
  EXPECT_EQ(by_alias->version, "v1.0.0");
}

TEST(JsonRecord, ReadsTheArrayForm) {
  // Each null fills its position with an empty optional, which keeps `url` at the fifth place and
  // `signature` at the sixth.
  auto m = read_text<Manifest>(R"(["1.3.0", "notes", null, null, "https://x/a.exe", "c2ln"])");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version, "1.3.0");
  EXPECT_EQ(m->notes, "notes");
  EXPECT_EQ(m->url, "https://x/a.exe");
  auto w = read_text<WindowRecord>("[800, -20, false]");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x, -20);
  EXPECT_FALSE(w->visible);
}

TEST(JsonRecord, ReportsFaultsWithExactMessages) {
  // An alias counts as the same field, so `name` together with `version` is a duplicate in either
  // order and is reported as `version`. In array form even optional elements must be present:
  // three elements fail with `invalid length 3`. A wrong type in an earlier element is reported
  // before the short length, as `[1,"n",null]` shows.
  const std::pair<std::string_view, std::string_view> manifest_cases[] = {
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"version":"1.0.0","version":"1.0.0"})", "duplicate field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0"})", "duplicate field `version`"},
      {R"({"name":"1.0.0","version":"1.0.0"})", "duplicate field `version`"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","notes":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"version":"1","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1","platforms":{"w":{"url":"u"}}})", "missing field `signature`"},
      {R"({"version":"1","platforms":{"w":"x"}})", "invalid type: string \"x\", expected struct PlatformEntry"},
      {R"("1.0.0")", "invalid type: string \"1.0.0\", expected struct RemoteRelease"},
      {R"(null)", "invalid type: null, expected struct RemoteRelease"},
      {R"(["1.0.0","n",null])", "invalid length 3, expected struct RemoteRelease with 6 elements"},
      {R"([])", "invalid length 0, expected struct RemoteRelease with 6 elements"},
      {R"([1,"n",null])", "invalid type: integer `1`, expected a string"},  // elements are read in order
      {R"(["1","n",null,null,null,null,7])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& [text, message] : manifest_cases) EXPECT_EQ(error_of<Manifest>(text), message) << text;

  // An integer outside the range is an invalid value, while a floating point number is an invalid
  // type even when it is whole: `1e3` is refused and shown as `1000.0`. The limits are tested one
  // step outside, for example 4294967296 for a u32 whose largest value is 4294967295.
  const std::pair<std::string_view, std::string_view> window_cases[] = {
      {R"({"width":-1,"x":0,"visible":true})", "invalid value: integer `-1`, expected u32"},
      {R"({"width":4294967296,"x":0,"visible":true})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"width":1.5,"x":0,"visible":true})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"width":1e3,"x":0,"visible":true})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"width":1,"x":2147483648,"visible":true})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"width":1,"x":-2147483649,"visible":true})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"width":1,"x":0,"visible":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"width":1,"x":0,"visible":null})", "invalid type: null, expected a boolean"},
      {R"({"width":1,"x":0})", "missing field `visible`"},
      {R"([1,2])", "invalid length 2, expected struct WindowState with 3 elements"},
  };
  for (const auto& [text, message] : window_cases) EXPECT_EQ(error_of<WindowRecord>(text), message) << text;

  // The counterpart of the range faults above: the largest u32 and the smallest i32 must still be
  // read exactly.
  auto edges = read_text<WindowRecord>(R"({"width":4294967295,"x":-2147483648,"visible":true})");
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->width, 4294967295u);
  EXPECT_EQ(edges->x, INT32_MIN);
}

TEST(JsonRecord, OptionalFieldsAliasesEnumsAndConverters) {
  // Uses the alias of the insecure flag, the largest u64 as timeout and an unknown member `active`
  // in a single object, which must all be accepted together.
  auto s = read_text<Settings>(R"({"pubkey":"k","dangerous-insecure-transport-protocol":true,
      "installMode":"quiet","timeout":18446744073709551615,"headers":[["a","b"]],"upper":"abc","active":true})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->insecure);
  EXPECT_EQ(s->mode, Mode::quiet);
  EXPECT_EQ(s->timeout, UINT64_MAX);
  // The extra parentheses are required, because the preprocessor would otherwise split the macro
  // arguments at the commas inside the template list and braces.
  EXPECT_EQ(s->headers, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
  EXPECT_EQ(s->upper, "ABC");

  auto defaults = read_text<Settings>(R"({"pubkey":"k"})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->mode, Mode::passive);
  EXPECT_FALSE(defaults->insecure);

  // 18446744073709551616 is one more than a u64 can hold, so it is parsed as floating point and
  // reported as a wrong type, while -1 remains an integer and is reported as a wrong value. The
  // converter's own `empty text` comes through without any added context.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "missing field `pubkey`"},
      {R"({"pubkey":"k","installMode":"loud"})",
       "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey":"k","installMode":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"pubkey":"k","dangerousInsecureTransportProtocol":true,"dangerous-insecure-transport-protocol":true})",
       "duplicate field `dangerousInsecureTransportProtocol`"},
      {R"({"pubkey":"k","timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"pubkey":"k","timeout":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"pubkey":"k","endpoints":"https://x"})", "invalid type: string \"https://x\", expected a sequence"},
      {R"({"pubkey":"k","endpoints":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"pubkey":"k","headers":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"pubkey":"k","headers":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"pubkey":"k","upper":""})", "empty text"},
      {R"({"pubkey":"k\n\"q\""})", "(no error)"},
      {R"({"pubkey":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of<Settings>(text), message) << text;
}

TEST(JsonRecord, DescribesStringsWithEscapes) {
  // The raw literal is a JSON string with escapes, which parsing turns into a real quote and
  // newline. The message must escape them again, so that it stays on one line and the quoted value
  // has a clear end.
  EXPECT_EQ(error_of<bool>(R"("a\"b\n")"), "invalid type: string \"a\\\"b\\n\", expected a boolean");
}

}  // namespace
}  // namespace corvella::support
