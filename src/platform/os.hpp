#pragma once
// Operating-system services the core needs. Errors carry the system's own text.
#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace corvella::platform {

// Hands a URL to the user's handler for it (browser, mail, dialer...). Does not wait
// for the program. Thread-safe.
Result<void> open_url(std::string_view url);

// Per-user folder for application settings and state (roaming app data on Windows,
// $XDG_CONFIG_HOME elsewhere).
Result<std::filesystem::path> app_config_root();
Result<std::filesystem::path> executable_path();

}  // namespace corvella::platform
