#pragma once
// The application menu: File, Edit, View, Help.
#include <string_view>
#include <vector>

#include "platform/menu.hpp"
#include "shell/app_handle.hpp"

namespace corvella::shell {

inline constexpr std::string_view kReloadScript = "window.location.reload()";

Result<std::vector<platform::MenuItem>> build_app_menu(const AppHandle& handle);
void handle_app_menu(const AppHandle& handle, std::string_view id);

// "https://" + apex host + "/docs"
std::string documentation_url(const config::Context& context);

}  // namespace corvella::shell
