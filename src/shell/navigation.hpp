#pragma once
// The navigation policy of the main window: the service stays inside, everything else
// goes to the user's own programs.
#include <string_view>

#include "config/context.hpp"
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
// the URL is handed out if the policy says so, otherwise the main window loads it.
void handle_new_window(const AppHandle& handle, std::string_view url);

}  // namespace corvella::shell
