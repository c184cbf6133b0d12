#include "shell/navigation.hpp"

namespace corvella::shell {

bool allow_navigation(const AppHandle&, std::string_view) { return true; }

void handle_new_window(const AppHandle&, std::string_view) {}

}  // namespace corvella::shell
