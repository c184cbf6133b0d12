#pragma once
// Quick-add from anywhere: a key chord bound for the whole desktop does what the tray's
// "New task" entry does. The chord is the user's setting (quickAddShortcut).
#include <functional>
#include <string>

#include "shell/app_handle.hpp"

namespace corvella::shell {

// The id and description the desktop is given for the chord.
inline constexpr const char* kQuickAddShortcutId = "quick-add";
inline constexpr const char* kQuickAddShortcutDescription = "New task";

// Binds the chord the settings name: the default when they name none or one the
// accelerator parser refuses, nothing when they turn it off. Each line goes to `log`
// once, now or (a desktop that answers later) when the refusal comes:
//   `settings: quickAddShortcut: <parser error> (the default Ctrl+Alt+N is used)`
//   `quick-add shortcut Ctrl+Alt+N is not bound: <reason>` (taken, or no way to bind one)
void bind_quick_add_shortcut(const AppHandle& handle, const std::function<void(const std::string&)>& log);

}  // namespace corvella::shell
