/*
 * Keeps one record per window label and moves it between the state file, the cache and the live
 * windows. A restore applies a saved record, or takes a fresh one from a window that has none.
 * After that, resize and move events update the records of tracked windows, a close request
 * refreshes them, and snapshot refreshes those still open before formatting them all as JSON. The
 * cache lock guards the records, and the restoring flag keeps a restore's own resize and move
 * events out of them.
 */
#include "state/window_state.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "platform/geometry.hpp"

namespace corvella::state {
namespace json = support::json;
namespace {

// Clears the restoring marker however the restore ends.
struct RestoringMarker {
  // Atomic because on_window_event reads it without holding the cache lock.
  std::atomic<bool>& flag;
  explicit RestoringMarker(std::atomic<bool>& f) : flag(f) { flag = true; }
  ~RestoringMarker() { flag = false; }
};

// A failed query counts as no, so the event being handled is still recorded.
bool answer_or_no(const Result<bool>& r) { return r.value_or(false); }

// Evaluates the expression once and returns its error from the enclosing function. The do/while
// makes it a single statement, so it can follow an if without braces.
#define CORVELLA_TRY(expr)                                                     \
  do {                                                                         \
    if (auto tried_ = (expr); !tried_) return std::unexpected(tried_.error()); \
  } while (0)

// The current state of a window as a fresh record (prev fields 0).
Result<WindowRecord> record_from(const platform::Window& w, std::uint32_t flags) {
  WindowRecord r;
  // Fields whose flag is not set keep the defaults of WindowRecord.
  if (flags & kSize) {
    auto size = w.inner_size();
    if (!size) return std::unexpected(size.error());
    r.width = size->width;
    r.height = size->height;
  }
  if ((flags & kPosition) && !w.position_known()) {
    // Both pairs get the marker, because restore_placement reads prev_x and prev_y instead of x
    // and y for a maximised record.
    r.x = r.y = r.prev_x = r.prev_y = kNoPosition;
  } else if (flags & kPosition) {
    auto pos = w.outer_position();
    if (!pos) return std::unexpected(pos.error());
    r.x = pos->x;
    r.y = pos->y;
  }
  using Query = Result<bool> (platform::Window::*)() const;
  struct Flagged {
    std::uint32_t flag;
    Query query;
    bool WindowRecord::* field;
  };
  static constexpr std::array kQueries{
      Flagged{kMaximized, &platform::Window::is_maximized, &WindowRecord::maximized},
      Flagged{kVisible, &platform::Window::is_visible, &WindowRecord::visible},
      Flagged{kDecorations, &platform::Window::is_decorated, &WindowRecord::decorated},
      Flagged{kFullscreen, &platform::Window::is_fullscreen, &WindowRecord::fullscreen},
  };
  for (const auto& q : kQueries) {
    if (!(flags & q.flag)) continue;
    auto v = (w.*q.query)();
    if (!v) return std::unexpected(v.error());
    r.*q.field = *v;
  }
  return r;
}

Result<void> show_and_focus(platform::Window& w) {
  CORVELLA_TRY(w.show());
  return w.set_focus();
}

// The index of the primary monitor in `monitors`; the first one when the shell cannot tell.
std::optional<std::size_t> primary_index(const platform::Window& w, const std::vector<platform::Monitor>& monitors) {
  auto asked = w.primary_monitor();
  const std::optional<platform::Monitor> primary = asked ? *asked : std::nullopt;
  // The primary monitor comes from a separate query, so it is found in the list by equal bounds.
  // Without a match the index is 0, and only an empty list gives none.
  if (primary)
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (monitors[i].bounds() == primary->bounds()) return i;
  return monitors.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

// Where and how large the saved window may come back: its title area on a monitor's work
// area (else centred on the primary one) and its size within that work area. A maximised
// window is checked at its place from before maximising, where un-maximising lands.
Result<platform::Placement> restore_placement(const platform::Window& w, const WindowRecord& s) {
  auto monitors = w.available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // The record has the inner size and the outer place; the frame joins them.
  platform::PhysicalSize frame{};
  auto inner = w.inner_size();
  auto outer = w.outer_size();
  // The frame stays 0 by 0 if either query fails or the outer size is the smaller one, which would
  // wrap the unsigned subtraction. An outer 816x639 around an inner 800x600 gives 16x39.
  if (inner && outer && outer->width >= inner->width && outer->height >= inner->height)
    frame = {outer->width - inner->width, outer->height - inner->height};
  const platform::PhysicalSize min_inner = w.min_inner_size().value_or(platform::PhysicalSize{});
  const platform::PhysicalSize min{min_inner.width + frame.width, min_inner.height + frame.height};
  // Placement works on outer sizes, so the frame is added to the saved inner size. The sum is made
  // in 64 bits and capped, so a huge width from the file cannot wrap to a small one.
  const platform::PhysicalRect saved{
      s.maximized ? s.prev_x : s.x, s.maximized ? s.prev_y : s.y,
      std::uint32_t(std::min<std::uint64_t>(std::uint64_t(s.width) + frame.width, platform::kMaxWindowSide)),
      std::uint32_t(std::min<std::uint64_t>(std::uint64_t(s.height) + frame.height, platform::kMaxWindowSide))};
  auto place = platform::place_saved_window(saved, *monitors, primary_index(w, *monitors), min);
  // Back to the inner size, never taking off more than leaves 1 pixel: with a frame of 16, a width
  // of 816 gives 800 and a width of 10 gives 1.
  place.rect.width = std::max<std::uint32_t>(1, place.rect.width - std::min(place.rect.width - 1, frame.width));
  place.rect.height = std::max<std::uint32_t>(1, place.rect.height - std::min(place.rect.height - 1, frame.height));
  return place;
}

Result<void> apply_record(platform::Window& w, const WindowRecord& s, std::uint32_t flags) {
  // Decorations go first because restore_placement measures the frame from the window as it is
  // now.
  if (flags & kDecorations) CORVELLA_TRY(w.set_decorations(s.decorated));
  if (flags & (kPosition | kSize)) {
    auto place = restore_placement(w, s);
    if (!place) return std::unexpected(place.error());
    // A window that cannot be placed (Wayland) takes the place as the monitor to be in
    // full screen on.
    if ((flags & kPosition) && place->where != platform::Placement::Where::Unknown)
      CORVELLA_TRY(w.set_position({place->rect.x, place->rect.y}));
    // This is the inner size, as restore_placement has already taken the frame off.
    if (flags & kSize) CORVELLA_TRY(w.set_size({place->rect.width, place->rect.height}));
  }
  // Maximising follows the place and size, so that un-maximising has them to return to. A record
  // that is not maximised leaves the window as it is, whereas full screen is set either way.
  if ((flags & kMaximized) && s.maximized) CORVELLA_TRY(w.maximize());
  if (flags & kFullscreen) CORVELLA_TRY(w.set_fullscreen(s.fullscreen));
  // Showing comes last, so the window appears with its state already requested. A record saved as
  // hidden does not hide a window that is showing.
  if ((flags & kVisible) && s.visible) return show_and_focus(w);
  return {};
}

}  // namespace

const json::Record<WindowRecord>& WindowRecord::json_record() {
  // Built on the first call and shared afterwards. The member names have to match those written by
  // format_state_file, or a saved file would not read back as it was.
  static const json::Record<WindowRecord> record{"WindowState",
                                                 {
                                                     json::field("width", &WindowRecord::width),
                                                     json::field("height", &WindowRecord::height),
                                                     json::field("x", &WindowRecord::x),
                                                     json::field("y", &WindowRecord::y),
                                                     json::field("prev_x", &WindowRecord::prev_x),
                                                     json::field("prev_y", &WindowRecord::prev_y),
                                                     json::field("maximized", &WindowRecord::maximized),
                                                     json::field("visible", &WindowRecord::visible),
                                                     json::field("decorated", &WindowRecord::decorated),
                                                     json::field("fullscreen", &WindowRecord::fullscreen),
                                                 },
                                                 json::ArrayForm{}};
  return record;
}

// There is no partial result: an error in parsing or in reading the records refuses the whole
// text.
Result<RecordMap> parse_state_file(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto read = json::read<std::map<std::string, WindowRecord>>(*doc);
  if (!read) return std::unexpected(read.error());
  return RecordMap(read->begin(), read->end());
}

std::string format_state_file(const RecordMap& records) {
  if (records.empty()) return "{}";
  auto num = [](auto v) { return std::to_string(v); };
  auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string out = "{\n";
  bool first = true;
  for (const auto& [label, r] : records) {
    if (!first) out += ",\n";
    first = false;
    // The JSON library quotes and escapes the label. Its replace handler turns ill-formed UTF-8
    // into U+FFFD, where the default handler would throw.
    out += "  " + nlohmann::json(label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": {\n";
    const std::array<std::pair<const char*, std::string>, 10> fields{{
        {"width", num(r.width)},
        {"height", num(r.height)},
        {"x", num(r.x)},
        {"y", num(r.y)},
        {"prev_x", num(r.prev_x)},
        {"prev_y", num(r.prev_y)},
        {"maximized", boolean(r.maximized)},
        {"visible", boolean(r.visible)},
        {"decorated", boolean(r.decorated)},
        {"fullscreen", boolean(r.fullscreen)},
    }};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out += std::string("    \"") + fields[i].first + "\": " + fields[i].second;
      out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

// Updates the record in place. A failed query returns at once, and fields written before it keep
// their new values.
Result<void> refresh_record(const platform::Window& w, WindowRecord& r, std::uint32_t flags) {
  // Both states are asked for whatever the flags say, because they decide below whether the
  // geometry may be taken.
  auto maximized = w.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  auto minimized = w.is_minimized();
  if (!minimized) return std::unexpected(minimized.error());
  if (flags & kMaximized) r.maximized = *maximized;
  // NOTE: a Wayland window saved maximised was last known at x, y before it was
  // maximised; a later run that can place it puts it back there (at prev).
  if ((flags & kPosition) && *maximized && !w.position_known()) {
    // Repeating this changes nothing: x and y are not written while the position is unknown.
    r.prev_x = r.x;
    r.prev_y = r.y;
  }
  using Query = Result<bool> (platform::Window::*)() const;
  const std::array<std::tuple<std::uint32_t, Query, bool WindowRecord::*>, 3> rest{{
      {kFullscreen, &platform::Window::is_fullscreen, &WindowRecord::fullscreen},
      {kDecorations, &platform::Window::is_decorated, &WindowRecord::decorated},
      {kVisible, &platform::Window::is_visible, &WindowRecord::visible},
  }};
  // These run before the early return for geometry, so they are refreshed for a maximised or
  // minimised window too.
  for (const auto& [flag, query, field] : rest) {
    if (!(flags & flag)) continue;
    auto v = (w.*query)();
    if (!v) return std::unexpected(v.error());
    r.*field = *v;
  }
  // A maximised or minimised window's geometry is not the one to come back to.
  if (*maximized || *minimized) return {};
  if (flags & kSize) {
    auto size = w.inner_size();
    if (!size) return std::unexpected(size.error());
    // An empty size is not stored; the last usable one stays.
    if (size->width > 0 && size->height > 0) {
      r.width = size->width;
      r.height = size->height;
    }
  }
  if ((flags & kPosition) && w.position_known()) {
    auto pos = w.outer_position();
    if (!pos) return std::unexpected(pos.error());
    r.x = pos->x;
    r.y = pos->y;
  }
  return {};
}

Result<void> WindowStateCache::restore_window(platform::Window& window, std::uint32_t flags) {
  // One restore at a time, so that none clears the marker while another is still running. The
  // marker is set before the cache lock is taken, and resize and move events test it before asking
  // for that lock.
  std::lock_guard restore(restore_);
  RestoringMarker marker(restoring_);
  std::lock_guard cache(cache_);
  auto it = records_.find(window.label());
  // A record equal to the default, such as the one track_window adds, counts as nothing saved.
  if (it != records_.end() && !it->second.is_default()) return apply_record(window, it->second, flags);
  auto fresh = record_from(window, flags);
  if (!fresh) return std::unexpected(fresh.error());
  records_.insert_or_assign(window.label(), *fresh);
  if (flags & kVisible) return show_and_focus(window);
  return {};
}

void WindowStateCache::track_window(platform::Window& window) {
  std::lock_guard cache(cache_);
  // An existing record is left untouched. The separate set tells windows of this run from labels
  // that only came from the file.
  records_.try_emplace(window.label());
  tracked_.insert(window.label());
}

void WindowStateCache::on_window_event(platform::Window& window, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized: {
      // Events raised by the restore's own requests are not the user's doing.
      if (restoring_) return;
      // Skipping these keeps the normal size in the record, which is what un-maximising should
      // return to.
      if (answer_or_no(window.is_maximized()) || answer_or_no(window.is_minimized())) return;
      std::lock_guard cache(cache_);
      if (!tracked_.contains(window.label())) return;
      auto& r = records_[window.label()];
      r.width = event.size.width;
      r.height = event.size.height;
      return;
    }
    case Kind::Moved: {
      if (restoring_ || !window.position_known()) return;
      if (answer_or_no(window.is_minimized())) return;
      std::lock_guard cache(cache_);
      if (!tracked_.contains(window.label())) return;
      // Also while maximised: maximising moves the window, and prev keeps where it was.
      auto& r = records_[window.label()];
      // A window at 100, 80 that maximising moves to 0, 0 ends with prev at 100, 80 and x, y at 0,
      // 0; restore_placement then uses prev.
      r.prev_x = r.x;
      r.prev_y = r.y;
      r.x = event.position.x;
      r.y = event.position.y;
      return;
    }
    case Kind::CloseRequested: {
      // The window can still be queried here. If it is gone by the time of the snapshot, this
      // record is the one written.
      std::lock_guard cache(cache_);
      if (!tracked_.contains(window.label())) return;
      (void)refresh_record(window, records_[window.label()], kAllFlags);
      return;
    }
    default: return;
  }
}

Result<std::string> WindowStateCache::snapshot(const FindWindow& find, std::uint32_t flags) {
  std::lock_guard cache(cache_);
  for (auto& [label, record] : records_) {
    platform::Window* window = find(label);
    if (!window) continue;  // kept as it is: a window of this run that is gone, or a foreign label
    // One failed query abandons the whole snapshot, so save gets an error instead of text to
    // write.
    CORVELLA_TRY(refresh_record(*window, record, flags));
  }
  return format_state_file(records_);
}

RecordMap WindowStateCache::records() const {
  // The copy is made under the lock, so the caller can read it while events go on changing the
  // cache.
  std::lock_guard cache(cache_);
  return records_;
}

}  // namespace corvella::state
