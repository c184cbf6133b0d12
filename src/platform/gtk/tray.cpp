// Notification-area icon. Filled in by the StatusNotifierItem backend.
#include "platform/gtk/backend.hpp"

namespace corvella::platform::gtk {

Result<std::shared_ptr<void>> make_tray(GtkApp&, TrayOptions) { return std::shared_ptr<void>(); }

}  // namespace corvella::platform::gtk
