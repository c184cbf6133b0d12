#pragma once
// The navigation policy of the main window: the service stays inside, everything else
// goes to the user's own programs.
#include <string_view>

#include "shell/app_handle.hpp"

namespace corvella::shell {

// True: the navigation goes ahead in the window. False: it is cancelled and the URL has
// been handed to the user's handler.
bool allow_navigation(const AppHandle& handle, std::string_view url);

// A new-window request the page did not turn into a bridge call. Never opens a window.
void handle_new_window(const AppHandle& handle, std::string_view url);

}  // namespace corvella::shell
