#include "shell/recovery.hpp"

#include <utility>

#include "shell/app_handle.hpp"
#include "shell/app_links.hpp"
#include "shell/app_menu.hpp"
#include "shell/lifecycle.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation.hpp"
#include "shell/tray.hpp"
#include "support/url.hpp"

namespace corvella::shell {
namespace {

using Action = platform::Recovery::Action;
using platform::ProcessFailure;

struct FailureRule {
  ProcessFailure failure;
  Action action;
};

// What each failure takes. The page's own process going away leaves a view that a load
// brings back; the browser process going away takes the view with it.
constexpr FailureRule kFailureRules[] = {
    {ProcessFailure::Crashed, Action::Load},           {ProcessFailure::MemoryLimit, Action::Load},
    {ProcessFailure::Terminated, Action::Load},        {ProcessFailure::Unresponsive, Action::Load},
    {ProcessFailure::BrowserExited, Action::Recreate}, {ProcessFailure::FrameProcessExited, Action::Ignore},
    {ProcessFailure::OtherProcess, Action::Ignore},
};

Action action_for(ProcessFailure failure) {
  for (const auto& rule : kFailureRules)
    if (rule.failure == failure) return rule.action;
  return Action::Ignore;
}

}  // namespace

RecoveryPolicy::RecoveryPolicy(config::Hosts hosts, Now now) : hosts_(std::move(hosts)), now_(std::move(now)) {}

bool RecoveryPolicy::is_app_url(std::string_view url) const {
  auto parsed = support::Url::parse(url);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  if (scheme != "https" && scheme != "http") return false;
  // The loader and error view are the shell's own pages, not the app.
  const std::string host = parsed->hostname();
  if (host == "localhost" || host.ends_with(".localhost")) return false;
  return decide_navigation(hosts_, *parsed) == NavigationDecision::Stay;
}

std::string RecoveryPolicy::fresh_load_url() const {
  return is_app_url(last_committed_) ? last_committed_ : loader_url();
}

RecoveryPolicy::Decision RecoveryPolicy::on_process_failed(ProcessFailure failure) {
  const Action action = action_for(failure);
  if (action == Action::Ignore) return {};
  alive_ = false;
  const auto now = now_();
  while (!loads_.empty() && now - loads_.front() >= kGuardWindow) loads_.pop_front();
  if (loads_.size() >= std::size_t(kMaxAutomaticLoads)) {
    // A crash loop: the user decides when to try again. Nothing waits for the app now.
    held_script_.reset();
    return {action, error_view_url(kStoppedMessage), true};
  }
  loads_.push_back(now);
  return {action, fresh_load_url(), false};
}

void RecoveryPolicy::on_committed(std::string_view url) {
  last_committed_ = std::string(url);
  alive_ = true;
}

std::optional<std::string> RecoveryPolicy::on_finished(std::string_view url) {
  if (!held_script_ || !is_app_url(url)) return std::nullopt;
  return std::exchange(held_script_, std::nullopt);
}

platform::Recovery recover_main_window(const AppHandle& handle, ProcessFailure failure) {
  if (!handle.recovery) return {};
  auto decision = handle.recovery->on_process_failed(failure);
  platform::Recovery out{decision.action, std::move(decision.url), std::nullopt};
  if (out.action == Action::Ignore) return out;
  // The new page gets a key of its own: anything still on its way from the dead page
  // carries the old one and is dropped. The handles it held go with it.
  if (handle.router)
    out.init_scripts = page_init_scripts(handle.config(), handle.router->rotate_invoke_key(), kMainLabel);
  if (handle.resources) handle.resources->clear();
  return out;
}

void main_page_loaded(const AppHandle& handle, platform::PageLoad load, std::string_view url) {
  if (load == platform::PageLoad::Committed) {
    if (handle.recovery) handle.recovery->on_committed(url);
    return;
  }
  if (handle.recovery)
    if (auto script = handle.recovery->on_finished(url)) run_in_main_webview(handle, *script);
  on_main_page_loaded(handle, url);
}

void reload_main_webview(const AppHandle& handle) {
  if (handle.recovery && !handle.recovery->page_alive()) {
    // No page to run script in: the window loads afresh what it was showing.
    if (auto window = handle.platform().window(kMainLabel))
      (void)window->webview().load_url(handle.recovery->fresh_load_url());
    return;
  }
  run_in_main_webview(handle, kReloadScript);
}

void quick_create_in_main_webview(const AppHandle& handle, std::string_view script) {
  if (handle.recovery && !handle.recovery->page_alive()) {
    handle.recovery->hold_for_app(std::string(script));
    return;
  }
  run_in_main_webview(handle, script);
}

}  // namespace corvella::shell
