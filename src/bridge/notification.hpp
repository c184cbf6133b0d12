#pragma once
// The `notification` family: pages show native notifications through three operations,
// "is_permission_granted", "request_permission" and "notify". Every other operation of
// the family is unknown to this service, whatever the permission table grants.
//
// "notify" reads its `options` strictly (every member's type is checked, including
// members that change nothing on screen), turns them into a platform::Toast and queues
// it; the call resolves with null before the toast is shown. Rejections:
//   "command notify missing required key options"
//   "invalid args `options` for command `notify`: " + the JSON reader's description
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/service.hpp"
#include "config/context.hpp"
#include "platform/notifications.hpp"
#include "support/json.hpp"
#include "support/rate_limit.hpp"

namespace corvella::bridge {

// ----- the options of "notify" -----

struct ScheduleAt {
  std::string date;  // a date-time; its text format is not checked, the schedule is not acted on
  bool repeating = false;
  bool allow_while_idle = false;
};

struct ScheduleInterval {
  struct Parts {
    std::optional<std::int64_t> year, month, day, weekday, hour, minute, second;
  };
  Parts interval;
  bool allow_while_idle = false;
};

enum class ScheduleEvery { Year, Month, TwoWeeks, Week, Day, Hour, Minute, Second };

struct ScheduleRepeat {
  ScheduleEvery interval = ScheduleEvery::Day;
  std::int64_t count = 0;
  bool allow_while_idle = false;
};

// An object with exactly one member: `at`, `interval` or `every`.
using Schedule = std::variant<ScheduleAt, ScheduleInterval, ScheduleRepeat>;

struct Attachment {
  std::string id;
  std::string url;  // must parse as a URL
};

struct NotificationOptions {
  std::optional<std::int32_t> id;
  std::optional<std::string> channel_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<Schedule> schedule;
  std::optional<std::string> large_body;
  std::optional<std::string> summary;
  std::optional<std::string> action_type_id;
  std::optional<std::string> group;
  std::optional<bool> group_summary;
  std::optional<std::string> sound;
  std::optional<std::vector<std::string>> inbox_lines;
  std::optional<std::string> icon;
  std::optional<std::string> large_icon;
  std::optional<std::string> icon_color;
  std::optional<std::vector<Attachment>> attachments;
  std::optional<std::map<std::string, support::json::Value>> extra;
  std::optional<bool> ongoing;
  std::optional<bool> auto_cancel;
  std::optional<bool> silent;
};

// Reads the arguments object of "notify". An absent `id` is given a random 32-bit value.
// Members with other names are ignored; a member given twice is an error.
Result<NotificationOptions> read_notify_args(const support::json::Value& args);

// ----- what is shown -----

// The sound names pages may give, compared exactly: the system sound each one means
// and its freedesktop equivalent.
struct SoundName {
  std::string_view name;
  platform::ToastSoundKind kind;
  std::string_view freedesktop_name;
};
extern const std::array<SoundName, 25> kSoundNames;

// nullopt (silent) for an absent or unlisted name.
std::optional<platform::ToastSound> toast_sound(const std::optional<std::string>& name);

// The toast for `options`: title (or the product name), body (or empty), sound; title
// and body capped at kMaxTitleBytes and kMaxBodyBytes.
platform::Toast make_toast(const NotificationOptions& options, std::string_view product_name, std::string identity);

// ----- the service -----

// What a notification can show: longer texts are cut on a character boundary and end
// with "…".
inline constexpr std::size_t kMaxTitleBytes = 1024;
inline constexpr std::size_t kMaxBodyBytes = 4096;
// A page may show a burst of notifications (a day's reminders at once), then four a
// second; what exceeds that is dropped (one log line a flood) and its call rejected with
// kTooManyNotifications.
inline constexpr support::RateLimiter::Options kNotifyLimit{300, std::chrono::milliseconds(250),
                                                            std::chrono::milliseconds(0), false};
inline constexpr std::string_view kTooManyNotifications =
    "Too many notifications: this one was dropped; the page may show four a second";
inline constexpr std::string_view kNotificationQueueFull = "The notification queue is full: this one was dropped";

// `text` cut to at most `max_bytes` bytes on a UTF-8 character boundary, "…" ending a cut.
std::string cap_text(std::string text, std::size_t max_bytes);

// `context` must outlive the service (the compiled-in context does). `now` is the rate
// bound's clock.
std::shared_ptr<Service> make_notification_service(const config::Context& context,
                                                   support::RateLimiter::Now now = &support::RateLimiter::Clock::now);

}  // namespace corvella::bridge
