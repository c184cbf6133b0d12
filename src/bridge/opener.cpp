/*
 * Decides whether a page may have a URL opened by the system, and limits how often opens are
 * started. A page's call is read into a request and judged against the scopes of its grants joined
 * with the global one; only a call that passes reaches open_url. open_url and hand_out draw on one
 * process-wide limiter kept behind a mutex: the first opens in place and returns the system's
 * error, the second leaves the open to a spawn function and reports just the limiter's answer.
 */
#include "bridge/opener.hpp"

#include <mutex>

#include "platform/os.hpp"
#include "platform/runtime.hpp"
#include "support/glob.hpp"

namespace corvella::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kFamily = "opener";

// A scope object {"url": pattern} with an optional {"with": program}. Anything else is
// not an entry this service understands, and never matches.
std::optional<UrlScopeEntry> entry_of(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto url = object.find("url");
  if (url == object.end() || !url->is_string()) return std::nullopt;
  UrlScopeEntry entry{url->get<std::string>(), std::nullopt};
  // A null "with" counts as absent. One of another type voids the whole entry, since dropping just
  // the member would turn it into an entry for the default handler.
  if (auto with = object.find("with"); with != object.end() && !with->is_null()) {
    if (!with->is_string()) return std::nullopt;
    entry.program = with->get<std::string>();
  }
  return entry;
}

// Appends without replacing, so a deny from one record also holds against the allows of the
// others.
void join(UrlScope& into, const config::ScopeRecord& record) {
  for (const auto& object : record.allow)
    if (auto e = entry_of(object)) into.allow.push_back(std::move(*e));
  for (const auto& object : record.deny)
    if (auto e = entry_of(object)) into.deny.push_back(std::move(*e));
}

bool matches(const UrlScopeEntry& entry, std::string_view url, const std::optional<std::string>& program) {
  // Wildcards work in the URL alone; the program is compared exactly, and two empty optionals are
  // equal.
  return entry.program == program && support::wildcard_match(entry.url, url);
}

// The page's request; argument errors use the bridge's usual wording.
struct OpenRequest {
  std::string url;
  std::optional<std::string> program;
};

Result<OpenRequest> read_request(const json& args) {
  if (!args.is_object()) return fail("invalid type: expected an object of arguments");
  auto url = args.find("url");
  if (url == args.end()) return fail("missing field `url`");
  if (!url->is_string()) return fail("invalid type for `url`, expected a string");
  OpenRequest request{url->get<std::string>(), std::nullopt};
  if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
    if (!with->is_string()) return fail("invalid type for `with`, expected a string or null");
    request.program = with->get<std::string>();
  }
  return request;
}

}  // namespace

namespace {

constexpr support::RateLimiter::Options kHandOutLimit{kHandOutBurst, std::chrono::milliseconds(1000),
                                                      std::chrono::milliseconds(1000)};

struct HandOutLimit {
  // Shared, so that copies of this struct still count against the same limiter.
  std::shared_ptr<support::RateLimiter> limiter = std::make_shared<support::RateLimiter>(kHandOutLimit);
  std::function<void(std::function<void()>)> spawn = [](std::function<void()> task) {
    platform::Runtime::spawn(std::move(task));
  };
};

std::mutex& limit_mutex() {
  static std::mutex m;
  return m;
}

HandOutLimit& limit_slot() {
  static HandOutLimit limit;
  return limit;
}

// Returns a copy, so callers use the limiter and spawn after the mutex is released, and a reset in
// the meantime cannot destroy what they hold.
HandOutLimit hand_out_limit() {
  const std::lock_guard lock(limit_mutex());
  return limit_slot();
}

}  // namespace

void reset_hand_out_limit(support::RateLimiter::Now now, std::function<void(std::function<void()>)> spawn) {
  const std::lock_guard lock(limit_mutex());
  limit_slot() = HandOutLimit{std::make_shared<support::RateLimiter>(kHandOutLimit, std::move(now)), std::move(spawn)};
}

Result<void> open_url(std::string_view url) {
  // The temporary copy lives until take has returned, which keeps the limiter alive for the call.
  switch (hand_out_limit().limiter->take(url)) {
    case support::RateLimiter::Verdict::Coalesced: return {};
    case support::RateLimiter::Verdict::Limited: return fail(std::string(kTooManyHandOuts));
    case support::RateLimiter::Verdict::Allowed: break;
  }
  return platform::open_url(url);
}

bool hand_out(std::string_view url) {
  // Kept by name because spawn is needed after the verdict, and both must come from the same
  // reset.
  const HandOutLimit limit = hand_out_limit();
  switch (limit.limiter->take(url)) {
    case support::RateLimiter::Verdict::Coalesced: return true;
    case support::RateLimiter::Verdict::Limited: return false;
    case support::RateLimiter::Verdict::Allowed: break;
  }
  // The task may run after the caller's text is gone, so it owns a copy of the URL.
  limit.spawn([text = std::string(url)] { (void)platform::open_url(text); });
  return true;
}

// A grant without a scope, or whose scope the table lacks, adds nothing. If nothing is added at
// all, the result is empty and scope_allows refuses every URL.
UrlScope opener_scope(const config::PermissionTable& table, std::span<const config::GrantEntry* const> grants) {
  UrlScope scope;
  for (const auto* grant : grants) {
    if (!grant->scope) continue;
    if (const auto* record = table.scope(*grant->scope)) join(scope, *record);
  }
  if (const auto* global = table.global_scope(kFamily)) join(scope, *global);
  return scope;
}

// With allow "tel:*" and deny "tel:0900*", the URL "tel:09001" matches both and is refused by the
// first loop; "mailto:x" matches neither and is refused by the last line.
bool scope_allows(const UrlScope& scope, std::string_view url, const std::optional<std::string>& program) {
  for (const auto& entry : scope.deny)
    if (matches(entry, url, program)) return false;
  for (const auto& entry : scope.allow)
    if (matches(entry, url, program)) return true;
  return false;
}

std::string not_allowed_message(std::string_view url, const std::optional<std::string>& program) {
  std::string message = "Not allowed to open url " + std::string(url);
  if (program) message += " with " + *program;
  return message;
}

std::shared_ptr<Service> make_opener_service(const config::PermissionTable& table) {
  auto service = std::make_shared<TableService>(std::string(kFamily));
  const config::PermissionTable* t = &table;
  // Runs on a runtime worker: the system call may take a moment to find the handler.
  service->add("open_url", [t](const Call& call) {
    auto request = read_request(call.args());
    if (!request) {
      call.reject(request.error().message);
      return;
    }
    // A NUL would let the system open a shorter URL than the one the scopes judged.
    if (request->url.find('\0') != std::string::npos ||
        !scope_allows(opener_scope(*t, call.grants()), request->url, request->program)) {
      call.reject(not_allowed_message(request->url, request->program));
      return;
    }
    // No compiled-in scope allows a program; should one ever do so, opening with the
    // default handler instead would not be what the page asked for.
    if (request->program) {
      call.reject("opening with a named program is not supported");
      return;
    }
    // Reached only after the scope check, so refused calls use up none of the shared limit. A
    // coalesced repeat resolves like a real open; an exceeded limit rejects with kTooManyHandOuts.
    if (auto opened = open_url(request->url); !opened) {
      call.reject(opened.error().message);
      return;
    }
    call.resolve(nullptr);
  });
  return service;
}

}  // namespace corvella::bridge
