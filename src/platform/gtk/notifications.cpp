// Desktop notifications on the session bus (org.freedesktop.Notifications) through
// libnotify.
//
// Every libnotify call runs on one notifier thread with a GLib main context of its own:
// libnotify keeps global state that is not thread-safe, its D-Bus calls block, and the
// signals of a bus subscription (a click on a notification) are delivered in the context
// it was made in. A server that hangs therefore holds up later notifications, never
// the event loop or the asynchronous runtime.
#include <libnotify/notify.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/notifications.hpp"
#include "platform/xml_escape.hpp"

namespace corvella::platform {
namespace gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";
constexpr const char* kDefaultActionLabel = "Open Corvella";

// Ids of the notifications shown, newest last: a click is ours only when it names one.
constexpr std::size_t kKeptIds = 4096;
// A server that does not answer its capabilities in this time is treated as missing.
constexpr int kCapabilitiesTimeoutMs = 5000;

struct Capabilities {
  bool body_markup = false;
  bool actions = false;
};

struct CapabilityName {
  std::string_view name;
  bool Capabilities::* flag;
};
constexpr CapabilityName kCapabilityNames[] = {
    {"body-markup", &Capabilities::body_markup},
    {"actions", &Capabilities::actions},
};

// Servers with body markup would read these characters as markup; the summary is plain
// text by the protocol and goes out as it is.
class Notifier {
 public:
  static Notifier& instance() {
    // Leaked on purpose, like the runtime: its thread runs until the process ends.
    static Notifier* notifier = new Notifier();
    return *notifier;
  }

  bool enqueue(Toast toast) {
    if (!budget_.admit(toast)) return false;
    // Always queued, never run in place, whichever thread asks.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          const auto& queued = *static_cast<Toast*>(data);
          instance().show(queued);
          instance().budget_.release(queued);
          return G_SOURCE_REMOVE;
        },
        new Toast(std::move(toast)), [](gpointer data) { delete static_cast<Toast*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
    return true;
  }

  void set_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

 private:
  Notifier() : context_(g_main_context_new()) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      const MainLoopPtr loop(g_main_loop_new(context_, FALSE));
      g_main_loop_run(loop.get());
    }).detach();
  }

  // What the server can do, or nothing when no server answers.
  std::optional<Capabilities> capabilities() {
    if (!connect()) return std::nullopt;
    GErrorOut err;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), kServerName, kServerPath, kServerInterface,
                                                  "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCapabilitiesTimeoutMs, nullptr, err.out());
    if (!reply) return std::nullopt;
    Capabilities caps;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
      for (const auto& c : kCapabilityNames)
        if (c.name == name) caps.*c.flag = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return caps;
  }

  // The session bus, and the subscription to the server's ActionInvoked signal. Made on
  // this thread, so the signal is delivered here.
  bool connect() {
    if (bus_) return true;
    GErrorOut err;
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus_) return false;
    g_dbus_connection_signal_subscribe(bus_.get(), kServerName, kServerInterface, "ActionInvoked", kServerPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &Notifier::on_action_invoked, this, nullptr);
    return true;
  }

  static void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer p) {
    auto* self = static_cast<Notifier*>(p);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (std::string_view(action) != kDefaultAction) return;
    // Servers may tell every client about every click; only ours bring the window back.
    if (std::find(self->shown_.begin(), self->shown_.end(), id) == self->shown_.end()) return;
    std::function<void()> handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->handler_;
    }
    try {
      if (handler) handler();
    } catch (...) {
      // Nothing may unwind through GLib.
    }
  }

  void show(const Toast& toast) {
    // Without a server (or with one that does not answer) the toast is dropped here,
    // quietly: libnotify itself would warn on standard error.
    const auto caps = capabilities();
    if (!caps) return;
    if (!notify_is_initted()) notify_init(toast.app_name.c_str());
    // Servers with body markup read the body as XML-like markup (Pango's): it goes out
    // escaped, as text. The summary is plain text by the protocol and goes out as it is.
    const std::string body = caps->body_markup ? xml_escape(toast.body) : toast.body;
    // The application icon is installed under the identifier, which the desktop entry
    // names too.
    auto n = GObjectPtr<NotifyNotification>::adopt(
        notify_notification_new(toast.title.c_str(), body.c_str(), toast.identity.c_str()));
    notify_notification_set_app_name(n.get(), toast.app_name.c_str());
    notify_notification_set_hint_string(n.get(), "desktop-entry", toast.identity.c_str());
    if (toast.sound) notify_notification_set_hint_string(n.get(), "sound-name", toast.sound->freedesktop_name.c_str());
    else notify_notification_set_hint(n.get(), "suppress-sound", g_variant_new_boolean(TRUE));
    // The click itself is heard on the bus (on_action_invoked), so the notification
    // object need not outlive this call.
    if (caps->actions)
      notify_notification_add_action(
          n.get(), kDefaultAction, kDefaultActionLabel, [](NotifyNotification*, char*, gpointer) {}, nullptr, nullptr);
    GErrorOut err;
    if (!notify_notification_show(n.get(), err.out())) return;
    gint id = 0;
    g_object_get(n.get(), "id", &id, nullptr);
    shown_.push_back(static_cast<guint32>(id));
    if (shown_.size() > kKeptIds) shown_.pop_front();
  }

  GMainContext* context_;
  ToastBudget budget_;
  std::mutex mutex_;
  std::function<void()> handler_;
  GObjectPtr<GDBusConnection> bus_;  // notifier thread only
  std::deque<guint32> shown_;        // notifier thread only
};

}  // namespace
}  // namespace gtk

bool show_toast(Toast toast) { return gtk::Notifier::instance().enqueue(std::move(toast)); }

Result<std::string> toast_identity(std::string_view identifier) { return std::string(identifier); }

void set_toast_activation_handler(std::function<void()> handler) {
  gtk::Notifier::instance().set_handler(std::move(handler));
}

}  // namespace corvella::platform
