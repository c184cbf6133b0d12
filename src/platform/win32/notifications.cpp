// Windows: the toast backend (Windows.UI.Notifications) is not part of this build yet.
// Until it is, toasts are dropped as a missing notification service's would be, which
// the interface allows; nothing is ever activated.
#include "platform/notifications.hpp"

namespace corvella::platform {

void show_toast(Toast /*toast*/) {}

Result<std::string> toast_identity(std::string_view identifier) { return std::string(identifier); }

void set_toast_activation_handler(std::function<void()> /*handler*/) {}

}  // namespace corvella::platform
