/*
 * Exercises the step from update-manifest JSON to a ReleaseManifest, on good and bad input. Text
 * goes through support::json::parse and then read_release_manifest, so an expected error comes
 * from the second stage. A manifest is static when it carries a platforms map, and dynamic when it
 * gives one top-level url and signature instead. Many expected messages are built by calling the
 * same support helpers, so those cases pin down which error wins rather than its wording.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "support/url.hpp"

namespace corvella::update {
namespace {

// The text must be valid JSON even for a failing case, because the parsed document is dereferenced
// right after the check. The parser keeps repeated keys, which is how the duplicate-field cases
// reach the reader.
Result<ReleaseManifest> read(const std::string& text) {
  auto doc = support::json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return read_release_manifest(*doc);
}

TEST(ReleaseManifest, StaticAndDynamicForms) {
  auto s = read(R"({"version":"1.3.0","notes":"n","pub_date":"2026-03-01T12:30:05.25+01:00",
      "platforms":{"windows-x86_64":{"url":"https://r.example/a.exe","signature":"S","size":5}},"extra":true})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_TRUE(s->is_static());
  EXPECT_EQ(s->version.to_string(), "1.3.0");
  EXPECT_EQ(s->notes, "n");
  ASSERT_TRUE(s->pub_date);
  EXPECT_EQ(s->pub_date->offset_seconds, 3600);
  EXPECT_EQ(s->platforms->at("windows-x86_64").url, "https://r.example/a.exe");

  // `name` stands in for `version`, and null counts as absent for the optional fields, so a null
  // platforms map leaves this manifest dynamic.
  auto d = read(R"({"name":"v1.3.0","url":"https://r.example/a.exe","signature":"S","notes":null,"pub_date":null,
      "platforms":null})");
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_FALSE(d->is_static());
  EXPECT_EQ(d->url, "https://r.example/a.exe");
  EXPECT_FALSE(d->notes || d->pub_date);
}

TEST(ReleaseManifest, LeadingLowerCaseVsAreTrimmed) {
  for (const char* v : {"1.3.0", "v1.3.0", "vvv1.3.0"}) {
    auto m = read(std::string(R"({"version":")") + v + R"(","url":"https://r.example/x","signature":"s"})");
    ASSERT_TRUE(m.has_value()) << v;
    EXPECT_EQ(m->version.to_string(), "1.3.0");
  }
  // Only lower-case letters are stripped. The capital stays in the text handed to the version
  // parser, so the error is the one for `V1.3.0`.
  auto upper = read(R"({"version":"V1.3.0","url":"https://r.example/x","signature":"s"})");
  EXPECT_EQ(upper.error().message, support::Version::parse("V1.3.0").error().message);
}

TEST(ReleaseManifest, ArrayForm) {
  // Positions replace names here: version is first, url fifth and signature sixth. Leaving out the
  // sixth element is an error, and a seventh is refused with the full count in the message.
  auto m = read(R"(["1.3.0", null, null, null, "https://r.example/x", "sig"])");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->signature, "sig");
  EXPECT_FALSE(read(R"(["1.3.0", null, null, null, "https://r.example/x"])").has_value());
  EXPECT_EQ(read(R"(["1.3.0", null, null, null, "https://r.example/x", "sig", 1])").error().message,
            support::json::invalid_length(7, "fewer elements in array"));
}

TEST(ReleaseManifest, ErrorsInTheirOrder) {
  const std::string dyn = R"("url":"https://r.example/x","signature":"s")";
  // Where an input holds more than one fault, the expected text fixes which is reported.
  // `{"notes":"x"}` lacks version, url and signature, yet version is the one named.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":"1.3.0","name":"1.3.0",)" + dyn + "}", "duplicate field `version`"},
      {R"({"version":"1.3.0","notes":"a","notes":"b",)" + dyn + "}", "duplicate field `notes`"},
      {R"({"version":"1.3",)" + dyn + "}", support::Version::parse("1.3").error().message},
      {R"({"version":1,)" + dyn + "}", support::json::invalid_type(support::json::Value(std::int64_t{1}), "a string")},
      {R"({"version":"1.3.0","url":"/relative","signature":"s"})", support::Url::parse("/relative").error().message},
      {R"({"version":"1.3.0","pub_date":"2026-03-01",)" + dyn + "}",
       "invalid value for `pub_date`: " + support::parse_rfc3339("2026-03-01").error().message},
      {R"({"version":"1.3.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.3.0","url":"https://r.example/x"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"https://r.example/x"}}})",
       "missing field `signature`"},
      // A bad date is reported after the field checks, even when it comes first.
      {R"({"pub_date":"bad","notes":1,"version":"1.3.0"})",
       support::json::invalid_type(support::json::Value(std::int64_t{1}), "a string")},
      {"[]", support::json::invalid_length(0, "struct ReleaseManifest with 6 elements")},
  };
  for (const auto& [text, message] : cases) {
    auto m = read(text);
    ASSERT_FALSE(m.has_value()) << text;
    EXPECT_EQ(m.error().message, message) << text;
  }
  // The static form needs no top-level url or signature, but bad ones still fail.
  EXPECT_TRUE(read(R"({"version":"1.3.0","platforms":{}})").has_value());
  EXPECT_FALSE(read(R"({"version":"1.3.0","platforms":{},"url":"nope"})").has_value());
  // The zone letter may be lower case.
  EXPECT_TRUE(read(R"({"version":"1.3.0","pub_date":"2026-03-01T12:30:05z",)" + dyn + "}").has_value());
}

}  // namespace
}  // namespace corvella::update
