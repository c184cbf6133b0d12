#pragma once
// The navigation policy of the main window: the service stays inside, everything else
// goes to the user's own programs.
#include <optional>
#include <string>
#include <string_view>

#include "config/context.hpp"
#include "platform/webview.hpp"
#include "shell/app_handle.hpp"
#include "support/url.hpp"

namespace corvella::shell {

enum class NavigationDecision { Stay, HandOut };

// The decision alone, without handing anything out.
NavigationDecision decide_navigation(const config::Hosts& hosts, const support::Url& url);

// The marketing pages of the apex and www hosts (byte-exact, case-sensitive).
bool is_marketing_path(std::string_view path);

// The same decision as allow_navigation, without handing anything out.
bool navigation_stays(const AppHandle& handle, std::string_view url);

// True: the navigation goes ahead in the window. False: it is cancelled and the URL has
// been handed to the user's handler. Loop thread; never waits for the handler.
bool allow_navigation(const AppHandle& handle, std::string_view url);

// A new-window request the page did not turn into a bridge call. Never opens a window:
// the URL is handed out if the policy says so; an http(s) URL that stays loads in the
// main window; a blob: or data: URL (an export the page made) is saved as a download;
// anything else is ignored, so the app's page is never replaced by it.
void handle_new_window(const AppHandle& handle, std::string_view url);

// "Open Link in Browser" from the context menu: the link goes to the user's own program
// whatever the policy would do with it (the user asked for the browser), once, through
// the hand-out limit. Addresses the shell never hands out (script, file...) are dropped.
void open_link_outside(std::string_view url);

// A load of the main window's top document failed. Returns the error view to show (the
// loader page with the reason, from which Retry and Reload go back to the app), or
// nothing to keep the page the window has.
std::optional<std::string> handle_load_failure(const AppHandle& handle, const platform::LoadFailure& failure);

// The error view's address for `reason`.
std::string error_view_url(std::string_view reason);

}  // namespace corvella::shell
