/*
 * Reads the JSON of an update manifest in two passes. The record tables name the fields and their
 * readers, and json::read fills a raw copy in which the publication date is still text.
 * read_release_manifest then parses that date, moves the other fields over and checks that a
 * manifest without platform entries carries its own url and signature. The first error ends the
 * reading and is returned.
 */
#include "update/manifest.hpp"

#include "support/url.hpp"

namespace corvella::update {
namespace json = support::json;

namespace {

// What the record reads; `pub_date` is checked only once every field is in.
struct RawManifest {
  support::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  static const json::Record<RawManifest>& json_record();
};

// Strips each leading lowercase "v" before parsing, so "v1.4.0" and "vv1.4.0" both reach the
// parser as "1.4.0". An uppercase "V" stays and is left to the parser to judge.
Result<support::Version> read_version(const json::Value& v) {
  auto text = json::read<std::string>(v);
  if (!text) return std::unexpected(text.error());
  std::string_view s = *text;
  while (s.starts_with('v')) s.remove_prefix(1);
  return support::Version::parse(s);
}

// Returns the parsed URL's serialised form, not the input text, so the stored string can differ
// from what the manifest spelled.
Result<std::string> read_absolute_url(const json::Value& v) {
  auto text = json::read<std::string>(v);
  if (!text) return std::unexpected(text.error());
  auto url = support::Url::parse(*text);
  if (!url) return std::unexpected(url.error());
  return url->href();
}

const json::Record<RawManifest>& RawManifest::json_record() {
  static const json::Record<RawManifest> record{
      "ReleaseManifest",
      {
          json::field("version", &RawManifest::version, read_version).alias("name"),
          json::field("notes", &RawManifest::notes),
          json::field("pub_date", &RawManifest::pub_date),
          json::field("platforms", &RawManifest::platforms),
          json::field("url", &RawManifest::url, read_absolute_url),
          json::field("signature", &RawManifest::signature),
      },
      json::ArrayForm{.min_length = 6}};
  return record;
}

}  // namespace

const json::Record<PlatformEntry>& PlatformEntry::json_record() {
  static const json::Record<PlatformEntry> record{"PlatformEntry",
                                                  {
                                                      json::field("url", &PlatformEntry::url, read_absolute_url),
                                                      json::field("signature", &PlatformEntry::signature),
                                                  }};
  return record;
}

Result<ReleaseManifest> read_release_manifest(const json::Value& value) {
  auto raw = json::read<RawManifest>(value);
  if (!raw) return std::unexpected(raw.error());

  ReleaseManifest m;
  m.version = std::move(raw->version);
  m.notes = std::move(raw->notes);
  // An absent date stays empty, but one that does not parse rejects the whole manifest, whichever
  // form it has.
  if (const auto& text = raw->pub_date) {
    auto date = support::parse_rfc3339(*text);
    if (!date) return fail("invalid value for `pub_date`: " + date.error().message);
    m.pub_date = *date;
  }
  m.platforms = std::move(raw->platforms);
  m.url = std::move(raw->url);
  m.signature = std::move(raw->signature);
  // Even an empty `platforms` map counts as the static form and skips these checks. If both fields
  // are missing, `url` is the one reported.
  if (!m.platforms) {
    if (!m.url) return fail("the `url` field was not set on the updater response");
    if (!m.signature) return fail("the `signature` field was not set on the updater response");
  }
  return m;
}

}  // namespace corvella::update
