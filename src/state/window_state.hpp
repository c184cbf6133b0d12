#pragma once
// Window-state persistence: a record per window label, read from the state file at
// start, put back onto the window when it is created, kept up to date from its moves
// and resizes, and written back at exit.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/window.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace corvella::state {

// Which parts of a record a restore, the tracking or a save touch.
enum StateFlag : std::uint32_t {
  kSize = 0x01,
  kPosition = 0x02,
  kMaximized = 0x04,
  kVisible = 0x08,
  kDecorations = 0x10,
  kFullscreen = 0x20,
};
inline constexpr std::uint32_t kAllFlags = 0x3f;

inline constexpr std::string_view kStateFileName = ".window-state.json";
// A state file holds a few hundred bytes a window; anything past this is not one.
inline constexpr std::size_t kMaxStateFileBytes = 1 << 20;

// The place a fresh record gets from a window whose position the system does not tell
// (Wayland): off every monitor, so no later run, on any system, restores a place from it.
inline constexpr std::int32_t kNoPosition = INT32_MIN;

struct WindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  // A record equal to the default in every field counts as no saved state.
  bool is_default() const { return *this == WindowRecord{}; }
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
  static const support::json::Record<WindowRecord>& json_record();
};

using RecordMap = std::map<std::string, WindowRecord, std::less<>>;

// The whole file: one object of label -> record (object or ten-value array). Fails on
// anything the strict reading refuses; the caller then starts with no records.
Result<RecordMap> parse_state_file(std::string_view text);
// Indented JSON: two spaces a level, one member per line, no final newline.
std::string format_state_file(const RecordMap& records);

// The record cache and the restoring marker. Every member runs on the loop thread, where
// window events, creation and the exit are delivered; the locks keep the rule explicit.
class WindowStateCache {
 public:
  explicit WindowStateCache(RecordMap records = {}) : records_(std::move(records)) {}

  // Puts the saved state back onto `window`; a window with no saved state is shown and
  // focused and its current state becomes its record. The first failed request ends it.
  Result<void> restore_window(platform::Window& window, std::uint32_t flags = kAllFlags);
  // Makes sure `window` has a record and follows its resizes, moves and close requests.
  void track_window(platform::Window& window);
  // Registered as a window-event handler: events of tracked windows update their record.
  void on_window_event(platform::Window& window, const platform::WindowEvent& event);

  // Refreshes the records of the windows `find` still knows and returns the file text.
  // A failed refresh fails the whole save.
  using FindWindow = std::function<platform::Window*(std::string_view label)>;
  Result<std::string> snapshot(const FindWindow& find, std::uint32_t flags = kAllFlags);

  RecordMap records() const;

 private:
  mutable std::mutex cache_;
  std::mutex restore_;                  // one restore at a time
  std::atomic<bool> restoring_{false};  // tested by event handlers before the cache lock
  RecordMap records_;
  std::set<std::string, std::less<>> tracked_;
};

// Refreshes one record from its window: maximised, full screen, decorated and visible;
// size and position only while neither maximised nor minimised. The prev fields stay,
// and so does the position when the window cannot know its own (the last one known,
// for a later run that can restore it).
Result<void> refresh_record(const platform::Window& window, WindowRecord& record, std::uint32_t flags);

}  // namespace corvella::state
