#pragma once
// The user's own settings: a small JSON object in the shell's config folder, next to the
// window-state file. Read once at start; a bad file or value is reported in one log line
// and the default stands in for it. Members this build does not know are written back as
// they were, so an older and a newer shell can share the file.
//
//   { "quickAddShortcut": "Ctrl+Alt+N", "zoom": 1.25 }
//
// quickAddShortcut: an accelerator ("Ctrl+Alt+N"), or null for no global shortcut.
// zoom: the page zoom factor, 0.5 to 3.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace corvella::state {

inline constexpr std::string_view kSettingsFileName = "settings.json";
// Far above any file the shell writes; a larger one is not read at all.
inline constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;

inline constexpr std::string_view kDefaultQuickAddShortcut = "Ctrl+Alt+N";
inline constexpr double kDefaultZoom = 1.0;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

struct UserSettings {
  std::optional<std::string> quick_add_shortcut{std::string(kDefaultQuickAddShortcut)};  // nullopt: off
  double zoom = kDefaultZoom;
  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// What a reading of the file gave.
struct SettingsReading {
  UserSettings values;
  support::json::Value document{support::json::Value::Object{}};  // the object as read, unknown members kept
  std::vector<std::string> problems;                              // each ignored value or the whole file, in file order
  bool unreadable = false;                                        // the file as a whole was refused (document is empty)
};

// Reads the text of the file. Never fails: what is wrong is listed in `problems`, e.g.
//   "zoom: invalid value: floating point `4.0`, expected a zoom factor from 0.5 to 3"
//   "quickAddShortcut: invalid type: integer `5`, expected a string or null"
//   "invalid type: sequence, expected a settings object"
SettingsReading parse_user_settings(std::string_view text);

// The document as the file holds it: two-space indent, members in their order.
std::string format_user_settings(const support::json::Value& document);

// "<app config root>/<identifier>/settings.json"
Result<std::filesystem::path> user_settings_path(std::string_view identifier);

// The settings of this run. Thread-safe; cheap to read.
class UserSettingsStore {
 public:
  using Log = std::function<void(const std::string& line)>;
  // `log` receives the store's log lines (standard error when empty).
  explicit UserSettingsStore(std::filesystem::path file, Log log = {});

  // Reads the file (at most kMaxSettingsFileSize, a regular file only). A missing file
  // gives the defaults silently; anything refused is logged once, as one line.
  void load();

  UserSettings values() const;
  double zoom() const { return values().zoom; }
  std::optional<std::string> quick_add_shortcut() const { return values().quick_add_shortcut; }

  // Sets one value and replaces the file crash-safely (creating its folder). A value
  // out of range is refused and nothing is written. A file that could not be read at
  // start is first set aside as "settings.json.invalid", never overwritten.
  Result<void> set_zoom(double zoom);
  Result<void> set_quick_add_shortcut(std::optional<std::string> accelerator);

  const std::filesystem::path& file() const { return file_; }

 private:
  Result<void> write_member(std::string_view name, support::json::Value value);
  void log(const std::string& line) const;

  std::filesystem::path file_;
  Log log_;
  mutable std::mutex mutex_;
  SettingsReading reading_;
  bool set_aside_ = false;  // the unreadable file has been moved out of the way
};

}  // namespace corvella::state
