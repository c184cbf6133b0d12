// Linux OS services of the desktop: the user's URL handlers through GIO, XDG folders.
// The plain POSIX ones are in platform/posix/os.cpp.
#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/os.hpp"

namespace corvella::platform {

Result<void> open_url(std::string_view url) {
  // GIO looks up the default handler from the user's desktop entries and mimeapps.list,
  // then spawns it without waiting.
  gtk::GErrorOut err;
  const std::string text(url);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, err.out())) return fail(err.message());
  return {};
}

Result<std::filesystem::path> app_config_root() {
  const char* dir = g_get_user_config_dir();  // honours $XDG_CONFIG_HOME, else ~/.config
  if (!dir || !*dir) return fail("no configuration folder for this user");
  return std::filesystem::path(dir);
}

}  // namespace corvella::platform
