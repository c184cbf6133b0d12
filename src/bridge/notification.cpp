/*
 * Reads the JSON arguments of a page's `notify` call into typed options, turns them into a
 * platform toast and queues it. Tables map JSON member names to struct fields, with custom readers
 * for nested schedules and attachments; a failure travels up as a Result and its message becomes
 * the text the call is rejected with. The handler works in a fixed order: read the arguments, ask
 * the rate limiter, look up the toast identity, then build and queue the toast. Calls to one
 * service share its limiter and its log flag.
 */
#include "bridge/notification.hpp"

#include <atomic>
#include <cstdio>
#include <random>

#include "support/url.hpp"

namespace corvella::bridge {

namespace json = support::json;
using platform::ToastSoundKind;

// ----- readers of the option types -----

namespace {

// Used for the wording of argument errors only; the handler is registered under its own "notify"
// literal, so a rename has to touch both.
constexpr std::string_view kCommand = "notify";
constexpr std::string_view kArgument = "options";

// Parsing serves as a check only: the result is the page's own text, not the parser's normalised
// form. A value that is not a string and a string that does not parse get different errors, the
// second with the parser's reason appended.
Result<std::string> read_url(const json::Value& v) {
  const std::string* text = v.as_string();
  if (text == nullptr) return fail(json::invalid_type(v, "a URL string"));
  if (auto parsed = support::Url::parse(*text); !parsed)
    return fail(json::invalid_value(v, "a URL") + ": " + parsed.error().message);
  return *text;
}

const json::Enum<ScheduleEvery> kEveryNames{
    {"year", ScheduleEvery::Year},     {"month", ScheduleEvery::Month},   {"twoWeeks", ScheduleEvery::TwoWeeks},
    {"week", ScheduleEvery::Week},     {"day", ScheduleEvery::Day},       {"hour", ScheduleEvery::Hour},
    {"minute", ScheduleEvery::Minute}, {"second", ScheduleEvery::Second},
};

// The record is a function-local static, so it is built on the first call, with thread-safe
// initialisation, and every later call returns the same object. The other record functions here
// follow the same pattern.
const json::Record<ScheduleAt>& at_record() {
  static const json::Record<ScheduleAt> record{"ScheduleAt",
                                               {
                                                   json::field("date", &ScheduleAt::date),
                                                   json::field("repeating", &ScheduleAt::repeating),
                                                   json::field("allowWhileIdle", &ScheduleAt::allow_while_idle),
                                               }};
  return record;
}

// Describes the inner Parts object, although its record is named "ScheduleInterval"; the object
// around it is described by interval_record() under the name "Interval".
const json::Record<ScheduleInterval::Parts>& parts_record() {
  using P = ScheduleInterval::Parts;
  static const json::Record<P> record{"ScheduleInterval",
                                      {
                                          json::field("year", &P::year),
                                          json::field("month", &P::month),
                                          json::field("day", &P::day),
                                          json::field("weekday", &P::weekday),
                                          json::field("hour", &P::hour),
                                          json::field("minute", &P::minute),
                                          json::field("second", &P::second),
                                      }};
  return record;
}

// The nested object is read through a lambda, so parts_record() is first needed when an `interval`
// member is read, not when this record is built.
const json::Record<ScheduleInterval>& interval_record() {
  static const json::Record<ScheduleInterval> record{
      "Interval",
      {
          json::field("interval", &ScheduleInterval::interval,
                      [](const json::Value& v) { return parts_record().read(v); }),
          json::field("allowWhileIdle", &ScheduleInterval::allow_while_idle),
      }};
  return record;
}

// Here `interval` is a word looked up in kEveryNames, for example "twoWeeks" for
// ScheduleEvery::TwoWeeks, whereas in interval_record() the member of the same name is an object
// of date parts.
const json::Record<ScheduleRepeat>& every_record() {
  static const json::Record<ScheduleRepeat> record{"Every",
                                                   {
                                                       json::field("interval", &ScheduleRepeat::interval, kEveryNames),
                                                       json::field("count", &ScheduleRepeat::count),
                                                       json::field("allowWhileIdle", &ScheduleRepeat::allow_while_idle),
                                                   }};
  return record;
}

// The three forms of a schedule, by member name.
struct ScheduleForm {
  std::string_view name;
  // A plain function pointer: the lambdas in kScheduleForms capture nothing and so convert to it,
  // which lets that table be constexpr.
  Result<Schedule> (*read)(const json::Value&);
};

// Gives the three record types one common result: a value read as T is moved into a Schedule, and
// an error is passed on unchanged.
template <class T>
Result<Schedule> read_form(const json::Record<T>& record, const json::Value& v) {
  auto r = record.read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return Schedule(std::move(*r));
}

// Adding a form here is enough for read_schedule() to accept it and to list it among the known
// names in its error. The order of the entries is the order of that list.
constexpr std::array kScheduleForms{
    ScheduleForm{"at", [](const json::Value& v) { return read_form(at_record(), v); }},
    ScheduleForm{"interval", [](const json::Value& v) { return read_form(interval_record(), v); }},
    ScheduleForm{"every", [](const json::Value& v) { return read_form(every_record(), v); }},
};

// A schedule is an object whose single member name picks the form and whose value holds that
// form's fields. For example {"every": {"interval": "day"}} has size 1, its name matches the third
// entry of kScheduleForms, and the inner object goes to every_record(). An empty object or one
// with two members is refused by its length before any name is looked at.
Result<Schedule> read_schedule(const json::Value& v) {
  constexpr std::string_view kExpected = "enum Schedule";
  const auto* object = v.as_object();
  if (object == nullptr) return fail(json::invalid_type(v, kExpected));
  if (object->size() != 1) return fail(json::invalid_length(object->size(), "a map with a single key"));
  // front() relies on the size check above; an empty object must not get this far.
  const json::Member& only = object->front();
  for (const auto& form : kScheduleForms)
    if (only.name == form.name) return form.read(only.value);
  std::vector<std::string_view> names;
  for (const auto& form : kScheduleForms) names.push_back(form.name);
  return fail(json::unknown_variant(only.name, names));
}

const json::Record<Attachment>& attachment_record() {
  static const json::Record<Attachment> record{"Attachment",
                                               {
                                                   json::field("id", &Attachment::id),
                                                   json::field("url", &Attachment::url, &read_url),
                                               }};
  return record;
}

// All or nothing: the first attachment that fails ends the read with its error, and those already
// read are discarded. An empty array gives an empty vector.
Result<std::vector<Attachment>> read_attachments(const json::Value& v) {
  const auto* array = v.as_array();
  if (array == nullptr) return fail(json::invalid_type(v, "a sequence"));
  std::vector<Attachment> out;
  out.reserve(array->size());
  for (const json::Value& item : *array) {
    auto a = attachment_record().read(item);
    if (!a) return std::unexpected(std::move(a.error()));
    out.push_back(std::move(*a));
  }
  return out;
}

// Most members use the default reader for their field's type; `schedule` and `attachments` name
// their own, and through them the nested records are reached.
const json::Record<NotificationOptions>& options_record() {
  using N = NotificationOptions;
  static const json::Record<N> record{"NotificationOptions",
                                      {
                                          json::field("id", &N::id),
                                          json::field("channelId", &N::channel_id),
                                          json::field("title", &N::title),
                                          json::field("body", &N::body),
                                          json::field("schedule", &N::schedule, &read_schedule),
                                          json::field("largeBody", &N::large_body),
                                          json::field("summary", &N::summary),
                                          json::field("actionTypeId", &N::action_type_id),
                                          json::field("group", &N::group),
                                          json::field("groupSummary", &N::group_summary),
                                          json::field("sound", &N::sound),
                                          json::field("inboxLines", &N::inbox_lines),
                                          json::field("icon", &N::icon),
                                          json::field("largeIcon", &N::large_icon),
                                          json::field("iconColor", &N::icon_color),
                                          json::field("attachments", &N::attachments, &read_attachments),
                                          json::field("extra", &N::extra),
                                          json::field("ongoing", &N::ongoing),
                                          json::field("autoCancel", &N::auto_cancel),
                                          json::field("silent", &N::silent),
                                      }};
  return record;
}

// Each thread seeds its own engine once, so no lock is needed. The engine yields 32 unsigned bits
// and the cast keeps them all, so ids may be negative: 4294967295 becomes -1.
std::int32_t random_id() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::int32_t>(engine());
}

}  // namespace

// A missing `options` key and an unreadable one are worded differently; the second wraps the
// reader's message as "invalid args `options` for command `notify`: ...". Both texts reach the
// page through the handler's reject.
Result<NotificationOptions> read_notify_args(const json::Value& args) {
  const json::Value* options = args.find(kArgument);
  if (options == nullptr)
    return fail("command " + std::string(kCommand) + " missing required key " + std::string(kArgument));
  auto read = options_record().read(*options);
  if (!read)
    return fail("invalid args `" + std::string(kArgument) + "` for command `" + std::string(kCommand) +
                "`: " + read.error().message);
  // Callers can count on an id being set after a successful read, since one the page left out is
  // filled in here.
  if (!read->id) read->id = random_id();
  return read;
}

// ----- sounds -----

const std::array<SoundName, 25> kSoundNames{{
    {"Default", ToastSoundKind::Default, "message-new-instant"},
    {"IM", ToastSoundKind::System, "message-new-instant"},
    {"Mail", ToastSoundKind::System, "message-new-email"},
    {"Reminder", ToastSoundKind::System, "alarm-clock-elapsed"},
    {"SMS", ToastSoundKind::System, "message-new-instant"},
    {"Alarm", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm2", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm3", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm4", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm5", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm6", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm7", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm8", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm9", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Alarm10", ToastSoundKind::Looping, "alarm-clock-elapsed"},
    {"Call", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call2", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call3", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call4", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call5", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call6", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call7", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call8", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call9", ToastSoundKind::Looping, "phone-incoming-call"},
    {"Call10", ToastSoundKind::Looping, "phone-incoming-call"},
}};

// Names match exactly, case included: "Alarm3" gives a looping sound with the freedesktop name
// "alarm-clock-elapsed", while "alarm3" gives nothing. An unknown name is not an error; it has the
// same result as no name at all.
std::optional<platform::ToastSound> toast_sound(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (const auto& entry : kSoundNames)
    if (entry.name == *name)
      return platform::ToastSound{std::string(entry.name), entry.kind, std::string(entry.freedesktop_name)};
  return std::nullopt;
}

// The product name stands in only for an absent title; a title given as an empty string stays
// empty. Title and body are capped in bytes, not characters.
platform::Toast make_toast(const NotificationOptions& options, std::string_view product_name, std::string identity) {
  platform::Toast toast;
  toast.app_name = std::string(product_name);
  toast.identity = std::move(identity);
  toast.title = cap_text(options.title ? *options.title : std::string(product_name), kMaxTitleBytes);
  toast.body = cap_text(options.body.value_or(""), kMaxBodyBytes);
  toast.sound = toast_sound(options.sound);
  return toast;
}

// ----- the service -----

std::string cap_text(std::string text, std::size_t max_bytes) {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (text.size() <= max_bytes) return text;
  // Room for the ellipsis, three bytes in UTF-8, is taken out of the limit, so the result never
  // exceeds max_bytes. With a limit of 10 the cut starts at byte 7; if that is a continuation byte
  // (10xxxxxx), the loop steps back to the character's first byte, so a two-byte character at
  // bytes 6 and 7 is dropped whole and 6 + 3 = 9 bytes remain. A limit below 3 gives an empty
  // string without an ellipsis.
  std::size_t end = max_bytes >= kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  if (max_bytes >= kEllipsis.size()) text += kEllipsis;
  return text;
}

std::shared_ptr<Service> make_notification_service(const config::Context& context, support::RateLimiter::Now now) {
  auto service = std::make_shared<TableService>("notification");
  service->add("is_permission_granted", [](const Call& call) { call.resolve(true); });
  // The user is never asked: the shell's notifications are always allowed.
  service->add("request_permission", [](const Call& call) { call.resolve("granted"); });
  // The handler keeps this pointer and reads the context on later calls, so the context must
  // outlive the service.
  const config::Context* ctx = &context;
  struct Flood {
    Flood(support::RateLimiter::Now now) : limiter(kNotifyLimit, std::move(now)) {}
    support::RateLimiter limiter;
    std::atomic<bool> logged{false};
  };
  // The atomic makes Flood impossible to copy, so the handler holds it by shared pointer; copies
  // of the handler then still count against one limiter.
  auto flood = std::make_shared<Flood>(std::move(now));
  service->add("notify", [ctx, flood](const Call& call) {
    auto options = read_notify_args(json::Value::from_nlohmann(call.args()));
    if (!options) return call.reject(options.error().message);
    // Asked only after the arguments were read, so a malformed call is rejected without drawing on
    // the allowance.
    if (flood->limiter.take() != support::RateLimiter::Verdict::Allowed) {
      // One line a flood, not one a dropped notification.
      if (!flood->logged.exchange(true))
        std::fprintf(stderr, "notification: a page sends notifications too fast; the excess is dropped\n");
      return call.reject(std::string(kTooManyNotifications));
    }
    // An allowed call ends the flood and arms the log line again: allowed, dropped, dropped,
    // allowed, dropped writes two lines.
    flood->logged = false;
    auto identity = platform::toast_identity(ctx->identifier());
    if (!identity) return call.reject(identity.error().message);
    // Queued, not shown: the page's promise does not wait for the notification service.
    if (!platform::show_toast(make_toast(*options, ctx->product_name(), std::move(*identity))))
      return call.reject(std::string(kNotificationQueueFull));
    // Reached only when show_toast() has taken the toast; the page gets null, not the
    // notification's id.
    call.resolve(nullptr);
  });
  return service;
}

}  // namespace corvella::bridge
