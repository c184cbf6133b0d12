#include "update/bridge_ops.hpp"

#include <cstdio>
#include <limits>

#include "update/install.hpp"

namespace corvella::update {
namespace {

using nlohmann::json;
using Send = std::function<void(const json&)>;

// An optional member: absent and null both mean "not given".
const json* member(const json& args, std::string_view key) {
  // Anything but an object counts as having no members: `check` then runs with defaults, while the
  // operations that need a handle report a missing field.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A whole number of zero or more, however the JSON reader stored it.
std::optional<std::uint64_t> unsigned_number(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The sign test must come before the cast, since -1 would turn into 2^64 - 1. Floating-point
  // values such as 5.0 match neither branch and are refused.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::string invalid(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

Result<std::uint32_t> read_rid(const json& args, std::string_view key) {
  const json* v = member(args, key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  const auto n = unsigned_number(*v);
  // The range test runs on the 64-bit value, before the narrowing cast: 4294967296 would otherwise
  // become handle 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return fail(invalid(key, "a u32"));
  return static_cast<std::uint32_t>(*n);
}

// Has three outcomes: an error for a wrong type, an empty optional when the member is absent or
// null, and the text otherwise. An empty string counts as given.
Result<std::optional<std::string>> read_text(const json& args, std::string_view key) {
  const json* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid(key, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::chrono::milliseconds>> read_timeout(const json& args) {
  const json* v = member(args, "timeout");
  if (!v) return std::optional<std::chrono::milliseconds>();
  const auto n = unsigned_number(*v);
  if (!n) return fail(invalid("timeout", "a u64 number of milliseconds"));
  const std::uint64_t ms = *n;
  // Beyond what a clock can hold, a limit means no limit in practice.
  const auto capped = std::min<std::uint64_t>(ms, std::uint64_t{std::numeric_limits<std::int64_t>::max()});
  return std::optional(std::chrono::milliseconds(static_cast<std::int64_t>(capped)));
}

// [[name, value], ...], without the HTTP checks (the callers word those).
Result<std::optional<support::http::Headers>> read_headers(const json& args) {
  const json* v = member(args, "headers");
  if (!v) return std::optional<support::http::Headers>();
  if (!v->is_array()) return fail(invalid("headers", "a list of [name, value] pairs"));
  support::http::Headers headers;
  headers.reserve(v->size());
  for (const auto& pair : *v) {
    // The size test has to come before the indexing, because operator[] on a const JSON array does
    // not check its index.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return fail(invalid("headers", "a list of [name, value] pairs"));
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::optional(std::move(headers));
}

// `download` runs this itself because it puts the headers straight into the transport. The first
// bad entry decides the message, and a name is tested before its value.
Result<void> check_headers(const support::http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!support::http::is_valid_header_name(name)) return fail(std::string(kInvalidHeaderName));
    if (!support::http::is_valid_header_value(value)) return fail(std::string(kInvalidHeaderValue));
  }
  return {};
}

Result<CheckOptions> read_check_options(const json& args) {
  CheckOptions options;
  auto headers = read_headers(args);
  if (!headers) return std::unexpected(headers.error());
  // An absent list leaves options.headers at its default, while a given empty list is still
  // assigned.
  if (std::optional<support::http::Headers>& given = *headers) options.headers = std::move(*given);
  auto timeout = read_timeout(args);
  if (!timeout) return std::unexpected(timeout.error());
  options.timeout = *timeout;
  auto proxy = read_text(args, "proxy");
  if (!proxy) return std::unexpected(proxy.error());
  options.proxy = *proxy;
  auto target = read_text(args, "target");
  if (!target) return std::unexpected(target.error());
  options.target = *target;
  if (const json* v = member(args, "allowDowngrades")) {
    if (!v->is_boolean()) return fail(invalid("allowDowngrades", "a boolean"));
    options.allow_downgrades = v->get<bool>();
  }
  return options;
}

// Pads to two digits, so 7 becomes "07". The buffer holds three characters plus the terminator.
std::string two(int n) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

Result<json> check(const UpdaterBridge& deps, const json& args) {
  auto options = read_check_options(args);
  if (!options) return std::unexpected(options.error());
  auto checker = build_update_checker(deps.service, deps.app, &*options);
  if (!checker) return std::unexpected(checker.error());
  auto checked = check_for_update(*checker, deps.fetch);
  if (!checked) return std::unexpected(checked.error());
  std::optional<PendingUpdate>& pending = *checked;
  if (!pending) return json(nullptr);

  json date = nullptr;
  if (pending->date) {
    auto text = format_update_date(*pending->date);
    if (!text) return std::unexpected(text.error());
    date = *text;
  }
  auto update = std::make_shared<PendingUpdate>(std::move(*pending));
  const std::optional<std::string>& body = update->body;
  json meta = {
      {"currentVersion", update->current_version},  {"version", update->version},  {"date", date},
      {"body", body ? json(*body) : json(nullptr)}, {"rawJson", update->raw_json},
  };
  meta["rid"] = deps.resources->add_typed(std::move(update));
  return meta;
}

// The download of `download` and `download_and_install`, on a copy of the
// stored update with the call's headers and time-out.
Result<VerifiedPackage> download(const UpdaterBridge& deps, const bridge::Call& call,
                                 std::shared_ptr<PendingUpdate>* stored_out = nullptr) {
  const json& args = call.args();
  auto rid = read_rid(args, "rid");
  if (!rid) return std::unexpected(rid.error());
  const json* on_event = member(args, "onEvent");
  if (!on_event) return fail("missing field `onEvent`");
  auto send = call.channel(*on_event);
  if (!send) return std::unexpected(send.error());
  auto headers = read_headers(args);
  if (!headers) return std::unexpected(headers.error());
  auto timeout = read_timeout(args);
  if (!timeout) return std::unexpected(timeout.error());
  auto stored = deps.resources->get_typed<PendingUpdate>(*rid);
  if (!stored) return std::unexpected(stored.error());

  // Concurrent downloads of one update each change their own copy.
  PendingUpdate update = **stored;
  if (std::optional<support::http::Headers>& given = *headers) {
    if (auto ok = check_headers(*given); !ok) return std::unexpected(ok.error());
    update.transport.headers = std::move(*given);
  }
  if (const std::optional<std::chrono::milliseconds>& limit = *timeout) update.transport.timeout = limit;
  if (stored_out) *stored_out = *stored;

  // The page may be gone by now: a message nobody receives is simply lost,
  // and the download carries on.
  const Send& emit = *send;
  bool started = false;
  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> content_length) {
    if (!started) {
      started = true;
      emit(started_message(content_length));
    }
    emit(progress_message(length));
  };
  auto on_finish = [&] { emit(finished_message()); };
  auto package = download_update(update, on_chunk, on_finish, deps.limits);
  if (!package && is_download_status_error(package.error())) return fail("`" + package.error().message + "`");
  return package;
}

// Each handler holds its own shared_ptr copy of `deps`, so the bridge data stays alive as long as
// a handler does, whatever the caller lets go of.
void add_operations(bridge::TableService& service, std::shared_ptr<const UpdaterBridge> deps) {
  service.add("check", [deps](const bridge::Call& call) { call.settle(check(*deps, call.args())); });

  service.add("download", [deps](const bridge::Call& call) {
    auto package = download(*deps, call);
    if (!package) return call.reject(package.error().message);
    // The page gets a handle and not the bytes, and hands it back to `install` as `bytesRid`.
    call.resolve(deps->resources->add_typed(std::make_shared<VerifiedPackage>(std::move(*package))));
  });

  service.add("install", [deps](const bridge::Call& call) {
    auto update_rid = read_rid(call.args(), "updateRid");
    if (!update_rid) return call.reject(update_rid.error().message);
    // Both handles are read before either is looked up, so a malformed `bytesRid` is reported
    // ahead of an unknown `updateRid`.
    auto bytes_rid = read_rid(call.args(), "bytesRid");
    if (!bytes_rid) return call.reject(bytes_rid.error().message);
    auto update = deps->resources->get_typed<PendingUpdate>(*update_rid);
    if (!update) return call.reject(update.error().message);
    auto bytes = deps->resources->get_typed<VerifiedPackage>(*bytes_rid);
    if (!bytes) return call.reject(bytes.error().message);
    auto installed = install_update(**update, **bytes);
    installed ? call.resolve(nullptr) : call.reject(installed.error().message);
  });

  service.add("download_and_install", [deps](const bridge::Call& call) {
    std::shared_ptr<PendingUpdate> update;
    auto package = download(*deps, call, &update);
    if (!package) return call.reject(package.error().message);
    // download() sets `update` before the transfer starts, so it is non-null whenever a package
    // came back.
    auto installed = install_update(*update, *package);
    installed ? call.resolve(nullptr) : call.reject(installed.error().message);
  });
}

}  // namespace

Result<std::string> format_update_date(const support::DateTime& d) {
  const int offset = d.offset_seconds;
  // Division truncates toward zero, so offsets up to 23:59 pass either way: 86340 / 3600 is 23,
  // while 86400 / 3600 is 24 and fails. Offsets with leftover seconds fail because the text has no
  // place for them. The year bound also keeps the number at four digits.
  if (d.year < 0 || d.year > 9999 || offset % 60 != 0 || offset / 3600 > 23 || offset / 3600 < -23)
    return fail(std::string(kDateFormatFailed));
  char year[8];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(d.year));
  std::string out = std::string(year) + "-" + two(d.month) + "-" + two(d.day) + "T" + two(d.hour) + ":" +
                    two(d.minute) + ":" + two(d.second);
  if (d.nanosecond != 0) {
    char frac[16];
    // Padding to nine digits keeps the place value once the trailing zeros go: 50000000 gives
    // "050000000" and then ".05". The trimming stops in time because a nonzero count has another
    // digit somewhere.
    std::snprintf(frac, sizeof frac, "%09u", static_cast<unsigned>(d.nanosecond));
    std::string digits(frac);
    while (digits.ends_with('0')) digits.pop_back();
    out += "." + digits;
  }
  if (offset == 0) return out + "Z";
  // The sign is split off first so that the divisions work on a positive number: -19800 gives "-",
  // 19800 / 3600 = 5 and 330 % 60 = 30, hence "-05:30".
  const int magnitude = offset < 0 ? -offset : offset;
  out += offset < 0 ? "-" : "+";
  return out + two(magnitude / 3600) + ":" + two(magnitude / 60 % 60);
}

json started_message(std::optional<std::uint64_t> content_length) {
  return {{"event", "Started"}, {"data", {{"contentLength", content_length ? json(*content_length) : json(nullptr)}}}};
}
json progress_message(std::size_t chunk_length) {
  return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
}
json finished_message() { return {{"event", "Finished"}}; }

std::shared_ptr<bridge::Service> make_updater_service(std::shared_ptr<const UpdaterBridge> deps) {
  auto service = std::make_shared<bridge::TableService>("updater");
  add_operations(*service, std::move(deps));
  return service;
}

}  // namespace corvella::update
