/*
 * Reads a small JSON settings object leniently, keeps it in memory and writes it back with one
 * member changed. Parsing gives two things that stay side by side in one SettingsReading: typed
 * values, where a member that fails its check keeps its default, and the raw document, where
 * unknown members survive. A setter changes the typed value first; write_member then patches the
 * document and replaces the whole file from it. Call load() before the setters: without it a write
 * starts from an empty document and drops what the file held.
 */
#include "state/user_settings.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvella::state {
namespace {

namespace json = support::json;

constexpr std::string_view kZoomKey = "zoom";
constexpr std::string_view kShortcutKey = "quickAddShortcut";

// A number may be held as a double, an unsigned or a negative integer, so all three are tried: a
// whole 2 becomes 2.0. A negative integer passes as a number and is then refused by the range, as
// a wrong value and not as a wrong type.
Result<double> read_zoom(const json::Value& v) {
  double zoom = 0;
  if (const auto* d = v.as_double()) zoom = *d;
  else if (const auto* u = v.as_unsigned()) zoom = double(*u);
  else if (const auto* n = v.as_negative()) zoom = double(*n);
  else return fail(json::invalid_type(v, "a number"));
  // NaN compares false with both limits, so without isfinite it would count as in range. The
  // limits themselves are accepted.
  if (!std::isfinite(zoom) || zoom < kMinZoom || zoom > kMaxZoom)
    return fail(json::invalid_value(v, "a zoom factor from 0.5 to 3"));
  return zoom;
}

Result<std::optional<std::string>> read_shortcut(const json::Value& v) {
  // An empty optional inside a successful result means "off". It must stay distinct from a
  // failure, after which the default shortcut stands.
  if (v.is_null()) return std::optional<std::string>{};
  if (const auto* s = v.as_string()) return std::optional<std::string>{*s};
  return fail(json::invalid_type(v, "a string or null"));
}

// One row per known member: how it is read into the settings. A bad value leaves the
// default in place.
struct Known {
  std::string_view name;
  Result<void> (*apply)(const json::Value&, UserSettings&);
};
// A setting without a row here is treated as an unknown member. The lambdas capture nothing, so
// they convert to the plain function pointer, and they assign only after their reader succeeded.
constexpr std::array<Known, 2> kKnown{{
    {kShortcutKey,
     [](const json::Value& v, UserSettings& s) -> Result<void> {
       auto r = read_shortcut(v);
       if (!r) return std::unexpected(r.error());
       s.quick_add_shortcut = std::move(*r);
       return {};
     }},
    {kZoomKey,
     [](const json::Value& v, UserSettings& s) -> Result<void> {
       auto r = read_zoom(v);
       if (!r) return std::unexpected(r.error());
       s.zoom = *r;
       return {};
     }},
}};

// Copies the value recursively into ordered_json, because plain nlohmann::json would sort the
// members by name. A name repeated in an object comes out once, at its first position with its
// last value. Null is what falls through to the end.
nlohmann::ordered_json to_ordered(const json::Value& v) {
  if (const auto* object = v.as_object()) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& m : *object) out[m.name] = to_ordered(m.value);
    return out;
  }
  if (const auto* array = v.as_array()) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& e : *array) out.push_back(to_ordered(e));
    return out;
  }
  if (const auto* s = v.as_string()) return *s;
  if (const auto* b = v.as_bool()) return *b;
  if (const auto* u = v.as_unsigned()) return *u;
  if (const auto* n = v.as_negative()) return *n;
  if (const auto* d = v.as_double()) return *d;
  return nullptr;
}

// The document must be an object: the initial empty one or one that parse_user_settings accepted.
// A new name goes to the end.
void put_member(json::Value& document, std::string_view name, json::Value value) {
  auto& object = *document.as_object();
  // Repeated names collapse into the last one, which is the one a reader takes.
  std::size_t last = object.size();
  for (std::size_t i = 0; i < object.size(); ++i)
    if (object[i].name == name) last = i;
  if (last == object.size()) {
    object.push_back({std::string(name), std::move(value)});
    return;
  }
  // Setting zoom to 3 in { zoom: 1, a: true, zoom: 2 } finds last = 2 and leaves { a: true, zoom:
  // 3 }.
  object[last].value = std::move(value);
  json::Value::Object kept;
  for (std::size_t i = 0; i < object.size(); ++i)
    if (object[i].name != name || i == last) kept.push_back(std::move(object[i]));
  object = std::move(kept);
}

}  // namespace

SettingsReading parse_user_settings(std::string_view text) {
  SettingsReading out;
  auto doc = json::parse(text);
  if (!doc) {
    out.problems.push_back(doc.error().message);
    out.unreadable = true;
    return out;
  }
  if (!doc->is_object()) {
    out.problems.push_back(json::invalid_type(*doc, "a settings object"));
    out.unreadable = true;
    return out;
  }
  // Moved before the loop, because the value pointers taken there point into out.document.
  out.document = std::move(*doc);
  for (const Known& known : kKnown) {
    const json::Value* value = nullptr;
    bool repeated = false;
    for (const auto& m : *out.document.as_object()) {
      if (m.name != known.name) continue;
      repeated = value != nullptr;
      value = &m.value;
    }
    if (value == nullptr) continue;
    // Neither of two values is preferred: the default stands, while both stay in the document
    // until put_member next writes that name.
    if (repeated) {
      out.problems.push_back(json::duplicate_field(known.name));
      continue;
    }
    if (auto r = known.apply(*value, out.values); !r)
      out.problems.push_back(std::string(known.name) + ": " + r.error().message);
  }
  return out;
}

// Text that is not valid UTF-8 gets replacement characters, where the strict handler would throw.
// Other non-ASCII text is written unescaped.
std::string format_user_settings(const json::Value& document) {
  return to_ordered(document).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<std::filesystem::path> user_settings_path(std::string_view identifier) {
  auto root = platform::app_config_root();
  if (!root) return std::unexpected(root.error());
  return *root / std::string(identifier) / std::string(kSettingsFileName);
}

UserSettingsStore::UserSettingsStore(std::filesystem::path file, Log log)
    : file_(std::move(file)), log_(std::move(log)) {}

void UserSettingsStore::log(const std::string& line) const {
  if (log_) {
    log_(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void UserSettingsStore::load() {
  SettingsReading reading;
  if (file_.empty()) return;  // no config folder: the defaults
  auto text = platform::read_regular_file(file_, kMaxSettingsFileSize);
  if (text) {
    reading = parse_user_settings(*text);
  } else if (text.error().kind != Error::Kind::NotFound) {
    reading.problems.push_back(text.error().message);
    reading.unreadable = true;
  }
  // Logged before the lock is taken, so a Log callback may call values() here; it still sees the
  // settings from before this load.
  if (!reading.problems.empty()) {
    std::string line = "settings: " + file_.string() + ": ";
    for (std::size_t i = 0; i < reading.problems.size(); ++i) line += (i ? "; " : "") + reading.problems[i];
    line += reading.unreadable ? " (the defaults are used)" : " (the defaults are used for these)";
    log(line);
  }
  // The reading is swapped in as a whole, so another thread sees the old settings or the new ones,
  // never a mix.
  std::lock_guard lock(mutex_);
  reading_ = std::move(reading);
  set_aside_ = false;
}

UserSettings UserSettingsStore::values() const {
  std::lock_guard lock(mutex_);
  return reading_.values;
}

// Applies the same check as the reading of the file, so no zoom is stored that the next start
// would refuse. The lock is released before write_member, which takes the non-recursive mutex_
// itself. The new zoom holds for this run even when the write fails.
Result<void> UserSettingsStore::set_zoom(double zoom) {
  const json::Value value(zoom);
  if (auto r = read_zoom(value); !r) return std::unexpected(r.error());
  {
    std::lock_guard lock(mutex_);
    reading_.values.zoom = zoom;
  }
  return write_member(kZoomKey, value);
}

Result<void> UserSettingsStore::set_quick_add_shortcut(std::optional<std::string> accelerator) {
  // Built before accelerator is moved from below. "Off" is written as an explicit null, since a
  // missing member would bring the default back.
  json::Value value = accelerator ? json::Value(*accelerator) : json::Value(nullptr);
  {
    std::lock_guard lock(mutex_);
    reading_.values.quick_add_shortcut = std::move(accelerator);
  }
  return write_member(kShortcutKey, std::move(value));
}

// Holds mutex_ to the end, so two writes cannot mix their document changes or their files. The Log
// callback can run in here with the lock held, and must not call values() or a setter.
Result<void> UserSettingsStore::write_member(std::string_view name, json::Value value) {
  std::lock_guard lock(mutex_);
  if (file_.empty()) return fail("the settings have no config folder to live in");
  std::error_code ec;
  if (reading_.unreadable && !set_aside_) {
    // The user's file is kept for them to look at; a new one starts from the defaults.
    auto aside = file_;
    aside += ".invalid";
    // symlink_status looks at the link itself, so a dangling link also counts as something to
    // keep.
    if (std::filesystem::symlink_status(file_, ec).type() != std::filesystem::file_type::not_found) {
      std::filesystem::rename(file_, aside, ec);
      if (ec) return fail("cannot set " + file_.string() + " aside: " + ec.message());
      log("settings: " + file_.string() + " could not be read and was kept as " + aside.string());
    }
    // Reached only when the path is clear. A failed rename returns earlier, and the next write
    // tries again.
    set_aside_ = true;
  }
  // The change stays in the document even if a step below fails, so the next successful write
  // carries it too.
  put_member(reading_.document, name, std::move(value));
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail("cannot create " + file_.parent_path().string() + ": " + ec.message());
  return platform::replace_file(file_, format_user_settings(reading_.document));
}

}  // namespace corvella::state
