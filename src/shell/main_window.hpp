#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.hpp"
#include "shell/app_handle.hpp"

namespace corvella::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Corvella-Desktop/0.1";
inline constexpr platform::Rgba kBackground{13, 18, 32, 255};
inline constexpr platform::Theme kMainTheme = platform::Theme::Dark;

// The loader page on the window shell's local origin.
std::string loader_url();

// The window attributes of the main window; the hooks and scripts are filled in by the
// caller (navigation policy, page bridge).
platform::WindowOptions main_window_options();

// The main window's options with the page bridge, its scripts and the navigation policy
// attached.
platform::WindowOptions main_window_options(const AppHandle& handle);

// The scripts every top-level page gets, in order, with the per-launch key and the
// window label filled in.
std::vector<platform::InitScript> page_init_scripts(const config::Context& context, std::string_view invoke_key,
                                                    std::string_view label);

// A zoom gesture in the main window (Ctrl+=, Ctrl+-, Ctrl+0, Ctrl+wheel): the page goes to
// the next level, and the level is kept in the user's settings at once, for the next launch.
void handle_zoom(const AppHandle& handle, platform::ZoomCommand command);

// Creates the main window on the loader page. Fails if it cannot be created (or exists).
Result<std::shared_ptr<platform::Window>> create_main_window(const AppHandle& handle);

// The local origin: answers a path with an embedded asset, trying the path, path +
// ".html", path + "/index.html" and finally "index.html", so every path gets the loader page.
std::optional<platform::Asset> serve_local_asset(const config::Context& context, std::string_view path);

}  // namespace corvella::shell
