/*
 * Turns the quick-add setting into one desktop-wide binding that runs new_task, and reports
 * problems as text lines instead of an error.
 */
#include "shell/quick_add.hpp"

#include "platform/accelerator.hpp"
#include "shell/tray.hpp"

namespace corvella::shell {

std::vector<std::string> bind_quick_add_shortcut(const AppHandle& handle) {
  std::vector<std::string> lines;
  std::string text(state::kDefaultQuickAddShortcut);
  if (handle.settings) {
    const auto wanted = handle.settings->quick_add_shortcut();
    if (!wanted) return lines;  // turned off
    text = *wanted;
  }
  auto chord = platform::parse_accelerator(text);
  if (!chord) {
    lines.push_back("settings: quickAddShortcut: " + chord.error().message + " (the default " +
                    std::string(state::kDefaultQuickAddShortcut) + " is used)");
    // The default has to parse, because the result is dereferenced below without another check.
    chord = platform::parse_accelerator(state::kDefaultQuickAddShortcut);
  }
  // The callback keeps its own copy of the handle, since it can run after this function has
  // returned.
  if (auto bound = handle.platform().set_global_shortcut(*chord, [handle] { new_task(handle); }); !bound)
    lines.push_back("quick-add shortcut " + platform::accelerator_label(*chord) +
                    " is not bound: " + bound.error().message);
  return lines;
}

}  // namespace corvella::shell
