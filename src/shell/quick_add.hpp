#pragma once
// Quick-add from anywhere: a key chord bound for the whole desktop does what the tray's
// "New task" entry does. The chord is the user's setting (quickAddShortcut).
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace corvella::shell {

// Binds the chord the settings name: the default when they name none or one the
// accelerator parser refuses, nothing when they turn it off. Returns the lines to log,
// each once:
//   `settings: quickAddShortcut: <parser error> (the default Ctrl+Alt+N is used)`
//   `quick-add shortcut Ctrl+Alt+N is not bound: <reason>` (taken, or no way to bind one)
std::vector<std::string> bind_quick_add_shortcut(const AppHandle& handle);

}  // namespace corvella::shell
