#pragma once
// Operating-system services the core needs. Errors carry the system's own text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::platform {

// Hands a URL to the user's handler for it (browser, mail, dialer...). Does not wait
// for the program. Thread-safe.
Result<void> open_url(std::string_view url);

// Per-user folder for application settings and state (roaming app data on Windows,
// $XDG_CONFIG_HOME elsewhere).
Result<std::filesystem::path> app_config_root();
Result<std::filesystem::path> executable_path();

// Makes standard output reach the console of the process that started this one, when
// there is one and output is not already going somewhere (a GUI program on Windows has
// none of its own). Nothing to do elsewhere.
void attach_parent_console();

// "windows" or "linux": the platform's name in update requests and target keys.
std::string_view os_name();

// An environment variable as UTF-8; absent when unset. Thread-safe.
std::optional<std::string> environment_variable(const char* name);

// Starts `program` with `args` (the program path is not among them) and the
// current environment, without waiting for it. Nothing but the standard
// streams is inherited.
Result<void> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// Puts the contents of `source` in place of the executable file `target`: a
// temporary file in the target's folder, flushed to disk, made executable and
// renamed over the target, then the folder is flushed. On failure the target
// is untouched and the temporary file is gone.
Result<void> replace_executable(const std::filesystem::path& source, const std::filesystem::path& target);

// Opens an installer through the system shell ("open", shown) and returns at once.
// Fails with the system's text when the installer could not be started, and where
// the platform has no installers to start (not on Windows).
Result<void> launch_installer(const std::filesystem::path& file, const std::string& parameters);

}  // namespace corvella::platform
