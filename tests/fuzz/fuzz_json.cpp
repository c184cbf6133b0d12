// Strict JSON reader: parse, read the record shapes the shell uses (with
// aliases, array forms, integer ranges, maps), and check that a document
// written out by nlohmann parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace json = corvella::support::json;

namespace {

// Has no array form, unlike Manifest, which holds these as the values of its platforms map.
struct Entry {
  std::string url;
  std::string signature;
  static const json::Record<Entry>& json_record() {
    static const json::Record<Entry> r{"PlatformEntry",
                                       {json::field("url", &Entry::url), json::field("signature", &Entry::signature)}};
    return r;
  }
};

// Covers two layouts in one record: a platforms map with an Entry per key, or url and signature at
// the top level. Everything but version is an optional type, and version may also be spelled name.
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, Entry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  static const json::Record<Manifest>& json_record() {
    // Built on the first call and shared by all later ones, so repeated fuzz runs don't rebuild
    // the field table.
    static const json::Record<Manifest> r{
        "RemoteRelease",
        {json::field("version", &Manifest::version).alias("name"), json::field("notes", &Manifest::notes),
         json::field("pub_date", &Manifest::pub_date), json::field("platforms", &Manifest::platforms),
         json::field("url", &Manifest::url), json::field("signature", &Manifest::signature)},
        json::ArrayForm{}};
    return r;
  }
};

// Mixes unsigned sizes with signed positions to reach both integer ranges: -1 fits x but not
// width.
struct WindowState {
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  static const json::Record<WindowState>& json_record() {
    static const json::Record<WindowState> r{
        "WindowState",
        {json::field("width", &WindowState::width), json::field("height", &WindowState::height),
         json::field("x", &WindowState::x), json::field("y", &WindowState::y),
         json::field("prev_x", &WindowState::prev_x), json::field("prev_y", &WindowState::prev_y),
         json::field("maximized", &WindowState::maximized), json::field("visible", &WindowState::visible),
         json::field("decorated", &WindowState::decorated), json::field("fullscreen", &WindowState::fullscreen)},
        json::ArrayForm{}};
    return r;
  }
};

struct Options {
  std::optional<std::int32_t> id;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> inbox_lines;
  bool group_summary = false;
  std::optional<std::uint64_t> timeout;
  // A list of pairs, not a map, so the type itself can hold the same name twice and keep an order.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  // Takes a JSON value of no fixed shape, next to the typed members.
  std::optional<nlohmann::json> extra;
  static const json::Record<Options>& json_record() {
    static const json::Record<Options> r{
        "Options",
        {json::field("id", &Options::id), json::field("title", &Options::title),
         json::field("inboxLines", &Options::inbox_lines),
         json::field("groupSummary", &Options::group_summary).optional(), json::field("timeout", &Options::timeout),
         json::field("headers", &Options::headers), json::field("extra", &Options::extra)}};
    return r;
  }
};

template <class T>
void try_read(const json::Value& v) {
  // A document that doesn't fit T is an expected outcome. The run aborts only when the failure
  // carries no message.
  auto r = json::read<T>(v);
  if (!r && r.error().message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse(text);
  // Input that isn't accepted as JSON ends the run here, without a finding.
  if (!doc) return 0;
  // The same document is read as all three shapes whatever it contains, so a document that fits
  // one of them can also exercise the mismatch paths of the others.
  try_read<Manifest>(*doc);
  try_read<std::map<std::string, WindowState>>(*doc);
  try_read<Options>(*doc);
  (void)doc->describe();

  // Written out (duplicates collapsed) and read back, the value is stable.
  const nlohmann::json once = doc->to_nlohmann();
  // The comparison starts from this text, not from the input, whose spacing and repeated keys may
  // differ: {"a":1,"a":2} has a single a by now. Parsing the text and writing it out again must
  // give the same bytes.
  const std::string dumped = once.dump();
  auto again = json::parse(dumped);
  if (!again || again->to_nlohmann().dump() != dumped) std::abort();
  return 0;
}
