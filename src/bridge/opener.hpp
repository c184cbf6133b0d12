#pragma once
// The `opener` family: URLs handed to the user's own programs (browser, mail client,
// dialer). Pages go through "open_url" under the URL scopes; the shell's own callers
// (navigation policy, help menu) use open_url() without any scope check.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/service.hpp"
#include "config/permissions.hpp"
#include "support/rate_limit.hpp"
#include "support/result.hpp"

namespace corvella::bridge {

// The shell's own open: no scope check. Does not wait for the program; the error is
// the system's own text. Thread-safe.
//
// Every route that hands a URL out (navigation, new-window requests, the page's
// open_url, the menu) comes through here, so a page cannot flood the user's programs:
// the same URL again within a second is taken as already open (success, nothing
// started), and beyond a burst of kHandOutBurst the rest wait for one slot a second
// (failure with kTooManyHandOuts). A person clicking links never meets the limit.
Result<void> open_url(std::string_view url);

using RateLimiterClock = support::RateLimiter::Clock;
inline constexpr double kHandOutBurst = 5;
inline constexpr std::string_view kTooManyHandOuts = "Too many links opened in a short time; this one was not opened";

// The shell's own hand-outs (navigation, new-window requests): weighed against the same
// limit at once, while the program is started on the runtime, so the loop never waits
// for it (and a flood is judged at the pace it arrives, not at the pace programs start).
// False when over the limit. The outcome of the start is dropped.
bool hand_out(std::string_view url);

// Tests: a fresh hand-out limit reading time from `now`; hand_out starts programs with
// `spawn` (in place unless told otherwise).
void reset_hand_out_limit(
    support::RateLimiter::Now now = &support::RateLimiter::Clock::now,
    std::function<void(std::function<void()>)> spawn = [](std::function<void()> task) { task(); });

// One URL pattern of a scope. `program` set: the entry allows (or denies) that program
// only; unset: it covers only requests that name no program.
struct UrlScopeEntry {
  std::string url;  // wildcard pattern over the URL exactly as sent
  std::optional<std::string> program;
};

struct UrlScope {
  std::vector<UrlScopeEntry> allow;
  std::vector<UrlScopeEntry> deny;
};

// The scopes of the grant entries that let a call through, joined with the opener's
// global scope. Scope objects without a string "url" member are skipped.
UrlScope opener_scope(const config::PermissionTable& table, std::span<const config::GrantEntry* const> grants);

// Deny first, then allow. Patterns are matched against the URL string as sent.
bool scope_allows(const UrlScope& scope, std::string_view url, const std::optional<std::string>& program);

// "Not allowed to open url " + url, plus " with " + program when one was named.
std::string not_allowed_message(std::string_view url, const std::optional<std::string>& program);

// The service. `table` must outlive it (the compiled-in context does).
std::shared_ptr<Service> make_opener_service(const config::PermissionTable& table);

}  // namespace corvella::bridge
