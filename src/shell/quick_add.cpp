/*
 * Turns the quick-add setting into a desktop-wide shortcut whose press runs new_task. A setting
 * that is off ends it early, and a chord that does not parse gives way to the default.
 */
#include "shell/quick_add.hpp"

#include "platform/accelerator.hpp"
#include "shell/tray.hpp"

namespace corvella::shell {

void bind_quick_add_shortcut(const AppHandle& handle, const std::function<void(const std::string&)>& log) {
  std::string text(state::kDefaultQuickAddShortcut);
  if (handle.settings) {
    const auto wanted = handle.settings->quick_add_shortcut();
    if (!wanted) return;  // turned off
    text = *wanted;
  }
  auto chord = platform::parse_accelerator(text);
  if (!chord) {
    log("settings: quickAddShortcut: " + chord.error().message + " (the default " +
        std::string(state::kDefaultQuickAddShortcut) + " is used)");
    // The default constant has to parse, because chord is dereferenced below without a second
    // check.
    chord = platform::parse_accelerator(state::kDefaultQuickAddShortcut);
  }
  const std::string unbound = "quick-add shortcut " + platform::accelerator_label(*chord) + " is not bound: ";
  platform::GlobalShortcutOptions options;
  options.id = kQuickAddShortcutId;
  options.description = kQuickAddShortcutDescription;
  // The handle is captured by copy, since presses come after this function has returned.
  options.on_pressed = [handle] { new_task(handle); };
  options.on_refused = [log, unbound](const Error& why) { log(unbound + why.message); };
  if (auto bound = handle.platform().set_global_shortcut(*chord, std::move(options)); !bound)
    log(unbound + bound.error().message);
}

}  // namespace corvella::shell
