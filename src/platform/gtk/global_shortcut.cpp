// The desktop-wide shortcut. X11: a passive grab of the chord on the root window.
// Wayland gives a client no such grab: the desktop portal's GlobalShortcuts interface
// binds it where the portal offers one, asked over the session bus without waiting.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#endif

#include <array>
#include <string>

#include "platform/gtk/backend.hpp"

namespace corvella::platform::gtk {
namespace {

constexpr const char* kNoShortcuts = "this display (Wayland) gives applications no global shortcuts";

#ifdef GDK_WINDOWING_X11

// The modifier bit NumLock sets on this server (Mod2 on most, but the map decides).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return Mod2Mask;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  for (int m = 0; m < 8 && num_lock != 0; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

class X11Grab final : public GlobalShortcut {
 public:
  X11Grab(GdkDisplay* display, KeyCode code, unsigned modifiers, std::function<void()> on_pressed)
      : display_(display),
        xdisplay_(gdk_x11_display_get_xdisplay(display)),
        root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
        code_(code),
        modifiers_(modifiers),
        on_pressed_(std::move(on_pressed)) {
    const unsigned num = num_lock_mask(xdisplay_);
    // NOTE: a grab matches the modifier state exactly, so CapsLock and NumLock (which are
    // modifiers to X) each need a grab of their own or the chord dies while they are on.
    variants_ = {0u, unsigned(LockMask), num, unsigned(LockMask) | num};
  }

  ~X11Grab() override {
    gdk_window_remove_filter(root_, &X11Grab::filter, this);
    if (grabbed_) ungrab();
  }

  // Fails when another client holds the chord (BadAccess); nothing stays grabbed then.
  Result<void> grab() {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : variants_)
      XGrabKey(xdisplay_, code_, modifiers_ | lock, GDK_WINDOW_XID(root_), False, GrabModeAsync, GrabModeAsync);
    // Synchronous: the server's answer to every grab is in before it returns.
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      ungrab();
      return fail(error == BadAccess ? "another program holds this key combination"
                                     : "the X server refused the key grab (error " + std::to_string(error) + ")");
    }
    grabbed_ = true;
    gdk_window_add_filter(root_, &X11Grab::filter, this);
    return {};
  }

 private:
  void ungrab() {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : variants_) XUngrabKey(xdisplay_, code_, modifiers_ | lock, GDK_WINDOW_XID(root_));
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<X11Grab*>(self_ptr);
    const auto* event = static_cast<XEvent*>(native);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != self->code_)
      return GDK_FILTER_CONTINUE;
    // The modifiers may be let go first: the key's release ends the press, whatever the
    // state it carries.
    if (event->type == KeyRelease) {
      const bool ours = self->held_;
      self->held_ = false;
      return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }
    constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask;
    if ((event->xkey.state & kChordMask) != self->modifiers_) return GDK_FILTER_CONTINUE;
    // A held key repeats its presses (GDK asks for detectable auto-repeat, so without
    // releases between them): one action per press of the user's.
    if (self->held_) return GDK_FILTER_REMOVE;
    self->held_ = true;
    try {
      self->on_pressed_();
    } catch (...) {
      // Nothing may unwind through GDK.
    }
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  GdkWindow* root_;
  KeyCode code_;
  unsigned modifiers_;
  std::function<void()> on_pressed_;
  std::array<unsigned, 4> variants_{};
  bool grabbed_ = false;
  bool held_ = false;
};

#endif

// --- the desktop portal -----------------------------------------------------------------

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// What a Request's Response code says; 0 is success.
constexpr std::array<std::pair<guint32, const char*>, 2> kResponseReasons{{
    {1, "cancelled by the user"},
    {2, "ended by the portal"},
}};

std::string response_reason(guint32 code) {
  for (const auto& [c, text] : kResponseReasons)
    if (c == code) return text;
  return "response " + std::to_string(code);
}

constexpr const char* kNoSession = "the desktop portal opened no session";
constexpr const char* kNotBound = "the desktop portal did not bind it";

// A string member of a vardict, of type s or o; empty when missing.
std::string lookup_path(GVariant* dict, const char* key) {
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (!v) return {};
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

// The session's steps, each an answer to the last: the interface offered (its version),
// CreateSession and its Response, BindShortcuts and its Response; then Activated runs the
// handler. Any refusal on the way is reported once and ends it.
class PortalShortcut final : public GlobalShortcut {
 public:
  PortalShortcut(std::string trigger, GlobalShortcutOptions options)
      : trigger_(std::move(trigger)),
        options_(std::move(options)),
        cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  PortalShortcut(const PortalShortcut&) = delete;
  PortalShortcut& operator=(const PortalShortcut&) = delete;

  ~PortalShortcut() override {
    // Nothing under way may reach this object once it is gone: the calls' answers come
    // back cancelled, the subscriptions go with their members.
    g_cancellable_cancel(cancel_.get());
    close_session(true);
  }

  void start() { g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &PortalShortcut::on_bus, this); }

 private:
  // The next step with a call's reply, and the request path the call was made for.
  using Step = void (PortalShortcut::*)(GVariant* reply, const std::string& request);
  using ResponseStep = void (PortalShortcut::*)(GVariant* results);

  static void on_bus(GObject*, GAsyncResult* result, gpointer p) {
    GErrorOut err;
    GDBusConnection* bus = g_bus_get_finish(result, err.out());
    if (err.cancelled()) return;
    auto* self = static_cast<PortalShortcut*>(p);
    guarded([&] {
      if (!bus) return self->refuse(kNoShortcuts);
      self->bus_ = GObjectPtr<GDBusConnection>::adopt(bus);
      // Only a portal that has the interface answers with its version.
      self->call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                 &PortalShortcut::on_version, kNoShortcuts);
    });
  }

  void on_version(GVariant*, const std::string&) {
    session_token_ = token();
    session_path_ = std::string(kPortalPath) + "/session/" + sender_part() + "/" + session_token_;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string handle = token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token_.c_str()));
    request(handle, &PortalShortcut::on_session, kNoSession);
    call(kPortalPath, kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"),
         &PortalShortcut::on_request_handle, kNoSession);
  }

  void on_session(GVariant* results) {
    // The portal names the session; older ones may not, and then it is where the token put it.
    if (std::string named = lookup_path(results, "session_handle"); !named.empty()) session_path_ = std::move(named);
    session_open_ = true;
    // NOTE: the session is the signal's first argument, an object path, which a match
    // rule's arg0 never matches (strings only): it is checked in the handler.
    activated_ = SignalSubscription(g_dbus_connection_signal_subscribe(
                                        bus_.get(), kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                        G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcut::on_activated, this, nullptr),
                                    bus_.get());

    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(options_.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", options_.id.c_str(), &props);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string handle = token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    request(handle, &PortalShortcut::on_bound, kNotBound);
    // NOTE: no parent window: naming a Wayland surface to another process needs an
    // exported handle (xdg-foreign), and the portal then shows its dialog on its own.
    call(kPortalPath, kShortcutsInterface, "BindShortcuts",
         g_variant_new("(oa(sa{sv})sa{sv})", session_path_.c_str(), &shortcuts, "", &options), G_VARIANT_TYPE("(o)"),
         &PortalShortcut::on_request_handle, kNotBound);
  }

  void on_bound(GVariant* results) {
    // A portal that lists what it bound and leaves ours out bound nothing (the user chose so).
    GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (!bound) return;
    bool ours = false;
    GVariantIter it;
    g_variant_iter_init(&it, bound);
    const char* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
      ours |= options_.id == id;
      g_variant_unref(props);
    }
    g_variant_unref(bound);
    if (!ours) refuse("the desktop portal bound no keys to it");
  }

  // --- the calls and their Requests

  // The request's path as the portal makes it from our unique name and the token.
  // Subscribed before the call, so a quick Response cannot come before we listen.
  // `failure`: what a Response other than success says.
  void request(const std::string& handle_token, ResponseStep next, const char* failure) {
    request_path_ = std::string(kPortalPath) + "/request/" + sender_part() + "/" + handle_token;
    on_response_ = next;
    response_failure_ = failure;
    subscribe_response();
  }

  void subscribe_response() {
    response_ = SignalSubscription(g_dbus_connection_signal_subscribe(
                                       bus_.get(), kPortalName, kRequestInterface, "Response", request_path_.c_str(),
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcut::on_response, this, nullptr),
                                   bus_.get());
  }

  void on_request_handle(GVariant* reply, const std::string& request) {
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // NOTE: portals older than the predictable path answer with a path of their own.
    // (Unless that request has had its Response already and the next one is under way.)
    if (request_path_ == request && request != path) {
      request_path_ = path;
      subscribe_response();
    }
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer p) {
    auto* self = static_cast<PortalShortcut*>(p);
    guarded([&] {
      if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
      guint32 code = 0;
      GVariant* results = nullptr;
      g_variant_get(params, "(u@a{sv})", &code, &results);
      const ResponseStep next = self->on_response_;
      self->response_ = SignalSubscription();  // one Response per request
      if (code != 0) self->refuse(std::string(self->response_failure_) + " (" + response_reason(code) + ")");
      else if (next) (self->*next)(results);
      g_variant_unref(results);
    });
  }

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                           gpointer p) {
    auto* self = static_cast<PortalShortcut*>(p);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    if (self->session_path_ != session || self->options_.id != id || !self->options_.on_pressed) return;
    guarded([&] { self->options_.on_pressed(); });
  }

  struct Pending {
    PortalShortcut* self;
    Step next;
    const char* failure;  // the reason given when the call fails
    std::string request;  // the request path it was made for
  };

  void call(const char* path, const char* interface, const char* method, GVariant* args, const GVariantType* reply,
            Step next, const char* failure) {
    g_dbus_connection_call(bus_.get(), kPortalName, path, interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, -1,
                           cancel_.get(), &PortalShortcut::on_reply, new Pending{this, next, failure, request_path_});
  }

  static void on_reply(GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
    GErrorOut err;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, err.out());
    if (err.cancelled()) return;
    PortalShortcut* self = pending->self;
    guarded([&] {
      if (!reply) {
        // No portal, or one without the interface, says only that there is none.
        const bool none = pending->failure == kNoShortcuts;
        return self->refuse(none ? kNoShortcuts : std::string(pending->failure) + ": " + err.message());
      }
      if (!self->refused_) (self->*pending->next)(reply, pending->request);
    });
    if (reply) g_variant_unref(reply);
  }

  // --- the rest

  void refuse(const std::string& why) {
    if (std::exchange(refused_, true)) return;
    response_ = SignalSubscription();
    activated_ = SignalSubscription();
    close_session(false);
    if (options_.on_refused) options_.on_refused(Error(why));
  }

  // No answer is awaited. `flush`: sent before this returns, for a process on its way out.
  void close_session(bool flush) {
    if (!std::exchange(session_open_, false) || !bus_) return;
    g_dbus_connection_call(bus_.get(), kPortalName, session_path_.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    if (flush) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

  // A portal path names the caller by its unique name: ":1.42" as "1_42".
  std::string sender_part() const {
    std::string out;
    for (const char* c = g_dbus_connection_get_unique_name(bus_.get()); c && *c; ++c)
      if (*c != ':') out.push_back(*c == '.' ? '_' : *c);
    return out;
  }

  std::string token() { return "corvella_" + std::to_string(++tokens_); }

  template <class F>
  static void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      // Nothing may unwind through GLib.
    }
  }

  std::string trigger_;
  GlobalShortcutOptions options_;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> bus_;
  std::string session_token_, session_path_, request_path_;
  ResponseStep on_response_ = nullptr;
  const char* response_failure_ = "";
  SignalSubscription response_;   // the Response of the request under way
  SignalSubscription activated_;  // the session's Activated
  unsigned tokens_ = 0;
  bool session_open_ = false;
  bool refused_ = false;
};

}  // namespace

Result<std::unique_ptr<GlobalShortcut>> make_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("there is no display");
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    const GdkAccelerator accel = gdk_accelerator(chord);
    const KeyCode code = XKeysymToKeycode(gdk_x11_display_get_xdisplay(display), accel.keyval);
    if (code == 0) return fail("no key of this keyboard types " + accelerator_label(chord));
    unsigned modifiers = 0;
    if (accel.mods & GDK_CONTROL_MASK) modifiers |= ControlMask;
    if (accel.mods & GDK_SHIFT_MASK) modifiers |= ShiftMask;
    if (accel.mods & GDK_MOD1_MASK) modifiers |= Mod1Mask;
    auto grab = std::make_unique<X11Grab>(display, code, modifiers, std::move(options.on_pressed));
    if (auto grabbed = grab->grab(); !grabbed) return std::unexpected(grabbed.error());
    return std::unique_ptr<GlobalShortcut>(std::move(grab));
  }
#endif
  // Whatever the portal answers comes later, through on_refused; start-up goes on.
  auto portal = std::make_unique<PortalShortcut>(portal_trigger(chord), std::move(options));
  portal->start();
  return std::unique_ptr<GlobalShortcut>(std::move(portal));
}

}  // namespace corvella::platform::gtk
