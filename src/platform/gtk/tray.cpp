// Notification-area icon as a StatusNotifierItem on the session bus, with its menu
// exported over com.canonical.dbusmenu by libdbusmenu-glib. The host (panel) draws the
// icon, calls Activate on a left click and shows the exported menu itself on a right
// click, so the item sees the two apart, which the tray's event model needs.
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/gtk/backend.hpp"

namespace corvella::platform::gtk {
namespace {

// The watcher is told a bus name and no path, so hosts look for the item at this conventional one.
// The menu path is used twice, for the dbusmenu server and in the Menu property, and the two must
// agree.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Used for error text only; the interface actually exported takes its name from the XML below, so
// both must be changed together.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus checks calls against this description before any callback runs: unknown members and wrong
// argument types are turned away there. A property added here also needs a row of the same type in
// property().
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// These three give BusId one call shape, connection and id. GLib releases names and watches by id
// alone, so only the object registration uses the connection.
struct UnownName {
  void operator()(GDBusConnection*, guint id) const noexcept { g_bus_unown_name(id); }
};
struct UnwatchName {
  void operator()(GDBusConnection*, guint id) const noexcept { g_bus_unwatch_name(id); }
};
struct UnregisterObject {
  void operator()(GDBusConnection* bus, guint id) const noexcept { g_dbus_connection_unregister_object(bus, id); }
};
using NameOwnership = BusId<UnownName>;
using NameWatch = BusId<UnwatchName>;
using ObjectRegistration = BusId<UnregisterObject>;

struct NodeInfoDeleter {
  void operator()(GDBusNodeInfo* p) const noexcept { g_dbus_node_info_unref(p); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter>;

// "_" is dbusmenu's access-key marker; "&" is ours.
std::string dbusmenu_label(std::string_view label) {
  // An underscore in the visible text is doubled: "my_app" goes out as "my__app", and the host
  // shows one underscore instead of making "a" the access key.
  std::string out;
  for (char c : display_label(label)) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

// IconPixmap is ARGB32 in network byte order, rows top to bottom; ours is RGBA.
std::vector<std::uint8_t> argb_from_rgba(const std::vector<std::uint8_t>& rgba) {
  // Works on bytes, so the result does not depend on the machine's byte order: the pixel 10 20 30
  // FF becomes FF 10 20 30. An incomplete last pixel would stay zero, but start() admits only
  // whole images.
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// GDBus and libdbusmenu hold the raw address of this object as callback data, so it can be neither
// copied nor moved, and the destructor has to detach every callback. Registering with the watcher
// needs two facts that arrive separately from the main loop, the owned name and a present watcher;
// each arrival tries, and the later one succeeds.
class SniTray final : public TrayBackend {
 public:
  explicit SniTray(TrayOptions options) : options_(std::move(options)) {}
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // The last state the watch reported. It is still false right after start(), as the first report
  // comes through the main loop.
  bool host_present() const override { return watcher_present_; }

  ~SniTray() override {
    // Callbacks must not reach a dead object: stop the name machinery and the items'
    // signals before the members go.
    watch_ = NameWatch();
    owner_ = NameOwnership();
    registration_ = ObjectRegistration();
    // Null when start() failed before creating it, on a bad image or without a bus; the destructor
    // runs for such half-started trays too.
    if (cancel_) g_cancellable_cancel(cancel_.get());
    // The menu tree holds references of its own, so an entry may outlive items_; its handler must
    // not keep pointing here.
    for (auto& item : items_) g_signal_handlers_disconnect_by_data(item.item.get(), this);
  }

  // The order matters: menu and item are exported before the name is requested, so a host that
  // hears of the name finds both in place. After a failure the object may be half set up and is
  // only fit to be destroyed, which make_tray does.
  Result<void> start() {
    // A 32 x 32 icon must have exactly 32 * 32 * 4 = 4096 bytes. The cast comes first so that the
    // product is computed in size_t rather than in a narrower type.
    if (options_.icon_rgba.empty() || options_.icon_width == 0 || options_.icon_height == 0 ||
        options_.icon_rgba.size() != std::size_t(options_.icon_width) * options_.icon_height * 4)
      return fail("the tray icon image is empty or not width x height RGBA");
    GErrorOut err;
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus_) return fail("cannot reach the session bus for the tray icon: " + err.message());
    cancel_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    if (auto menu = build_menu(); !menu) return menu;
    if (auto item = export_item(); !item) return item;

    // NOTE: the conventional name, so hosts that look for "StatusNotifierItem-" find us.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // Returns at once; on_name_acquired or on_name_lost follows from the main loop. Success of
    // start() therefore does not mean that the name is owned yet.
    owner_ =
        NameOwnership(g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   &SniTray::on_name_acquired, &SniTray::on_name_lost, this, nullptr));
    // Registers with the watcher that is there now and with every one that appears later
    // (a panel restarted, a desktop extension switched on).
    watch_ = NameWatch(g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      &SniTray::on_watcher_appeared, &SniTray::on_watcher_vanished,
                                                      this, nullptr));
    return {};
  }

 private:
  // Ties the libdbusmenu object to the id the application knows; on_item_activated searches by the
  // object's address.
  struct Entry {
    GObjectPtr<DbusmenuMenuitem> item;
    std::string id;
  };

  // The root has id 0, which dbusmenu reserves for it, and the entries count up from 1. Separators
  // take a number too: Open, separator, Quit become 1, 2 and 3.
  Result<void> build_menu() {
    root_ = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new_with_id(0));
    if (!root_) return fail("cannot create the tray menu");
    int next_id = 1;
    for (const auto& entry : options_.menu) {
      auto item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new_with_id(next_id++));
      if (!item) return fail("cannot create a tray menu entry");
      switch (entry.kind) {
        case MenuItem::Kind::Separator:
          dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
          break;
        case MenuItem::Kind::Plain:
          dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(entry.label).c_str());
          dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
          g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniTray::on_item_activated),
                           this);
          break;
        // Entries already built stay in root_ and items_, and go with the tray when start() passes
        // the failure on.
        default:
          // The tray menu is flat and has no standard entries.
          return fail("unsupported tray menu entry: " + entry.label);
      }
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      // Must come before the move below, which empties the local pointer.
      dbusmenu_menuitem_child_append(root_.get(), item.get());
      items_.push_back({std::move(item), entry.id});
    }
    menu_server_ = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    if (!menu_server_) return fail("cannot export the tray menu");
    // Set only once the tree is complete, so the server never publishes a half-built menu.
    dbusmenu_server_set_root(menu_server_.get(), root_.get());
    return {};
  }

  // The null slot in the table is the property setter: the XML declares read access only, so no
  // write has to be handled.
  Result<void> export_item() {
    GErrorOut err;
    node_.reset(g_dbus_node_info_new_for_xml(kItemXml, err.out()));
    if (!node_) return fail("tray icon interface: " + err.message());
    static const GDBusInterfaceVTable vtable{&SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
    GErrorOut reg_err;
    const guint id = g_dbus_connection_register_object(bus_.get(), kItemPath, node_->interfaces[0], &vtable, this,
                                                       nullptr, reg_err.out());
    // Zero is GDBus's failure value; a real registration id is above it.
    if (id == 0) return fail("cannot export the tray icon: " + reg_err.message());
    registration_ = ObjectRegistration(id, bus_.get());
    return {};
  }

  // Called when the name is acquired and when a watcher appears, in whichever order they come. If
  // the name is first, that call returns here and the watcher's arrival sends the request; a
  // restarted watcher gets a new one the same way.
  void register_with_watcher() {
    if (!name_owned_ || !watcher_present_) return;
    // Fire and forget: a watcher that refuses leaves the icon unseen, nothing more.
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
                           nullptr, nullptr);
  }

  void deliver_menu(const std::string& id) {
    if (!options_.on_menu) return;
    try {
      options_.on_menu(id);
    } catch (...) {
    }
  }

  // The parameters can be unpacked unchecked because both click methods declare two integers in
  // the XML, and GDBus rejects anything else. The position is passed on just as the host gave it.
  void deliver_click(TrayEvent::Button button, GVariant* params) {
    if (!options_.on_event) return;
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    TrayEvent event;
    event.kind = TrayEvent::Kind::Click;
    event.id = options_.id;
    event.button = button;
    // The host reports a finished click only.
    event.phase = TrayEvent::Phase::Release;
    event.position = {x, y};
    try {
      options_.on_event(event);
    } catch (...) {
    }
  }

  // Builds an array holding a single size, converted anew for each read. The byte array is copied
  // into the variant, so the local buffer may go; "@ay" inserts that finished variant and takes
  // over its floating reference.
  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    const auto argb = argb_from_rgba(options_.icon_rgba);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", gint32(options_.icon_width), gint32(options_.icon_height), bytes);
    return g_variant_builder_end(&builder);
  }

  // The element type is spelled out because an empty array has no element to infer it from.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // The lambdas capture nothing, so they become plain function pointers and the table can be a
  // compile-time constant; the tray comes in as an argument. Returns a new floating variant, or
  // null for a name not in the table.
  GVariant* property(std::string_view name) const {
    struct Prop {
      std::string_view name;
      GVariant* (*get)(const SniTray&);
    };
    static constexpr std::array kProps{
        Prop{"Category", [](const SniTray&) { return g_variant_new_string("ApplicationStatus"); }},
        Prop{"Id", [](const SniTray& t) { return g_variant_new_string(t.options_.id.c_str()); }},
        Prop{"Title", [](const SniTray& t) { return g_variant_new_string(t.options_.tooltip.c_str()); }},
        Prop{"Status", [](const SniTray&) { return g_variant_new_string("Active"); }},
        Prop{"WindowId", [](const SniTray&) { return g_variant_new_int32(0); }},
        Prop{"IconName", [](const SniTray&) { return g_variant_new_string(""); }},
        Prop{"IconThemePath", [](const SniTray&) { return g_variant_new_string(""); }},
        Prop{"IconPixmap", [](const SniTray& t) { return t.pixmaps(); }},
        Prop{"OverlayIconName", [](const SniTray&) { return g_variant_new_string(""); }},
        Prop{"OverlayIconPixmap", [](const SniTray&) { return empty_pixmaps(); }},
        Prop{"AttentionIconName", [](const SniTray&) { return g_variant_new_string(""); }},
        Prop{"AttentionIconPixmap", [](const SniTray&) { return empty_pixmaps(); }},
        Prop{"AttentionMovieName", [](const SniTray&) { return g_variant_new_string(""); }},
        Prop{"ToolTip",
             [](const SniTray& t) {
               // The four fields are icon name, icon pixmaps, title and descriptive text; the
               // tooltip goes out as the title and the rest stays empty.
               return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), t.options_.tooltip.c_str(), "");
             }},
        // False: a left click is Activate, not "open the menu".
        Prop{"ItemIsMenu", [](const SniTray& t) { return g_variant_new_boolean(t.options_.menu_on_left_click); }},
        Prop{"Menu", [](const SniTray&) { return g_variant_new_object_path(kMenuPath); }},
    };
    for (const auto& p : kProps)
      if (p.name == name) return p.get(*this);
    return nullptr;
  }

  // --- GDBus callbacks (loop thread; nothing may unwind through them) -------------------

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    // A null reply is an empty one, which fits since no method declares an output. Replying also
    // gives up the invocation, so it must be done exactly once and the invocation left alone
    // afterwards.
    auto* self = static_cast<SniTray*>(self_ptr);
    const std::string_view name(method);
    // Answer first: the host must not wait on what the handler does with the window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      self->deliver_click(TrayEvent::Button::Left, params);
    } else if (name == "SecondaryActivate") {
      self->deliver_click(TrayEvent::Button::Middle, params);
    }
    // ContextMenu: the host draws the exported menu itself; opening it calls no
    // handler. Scroll: nothing to do.
  }

  // GDBus expects either a value or a set error. An exception while building the value is
  // therefore turned into null and reported like an unknown property.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self_ptr) {
    GVariant* value = nullptr;
    try {
      value = static_cast<SniTray*>(self_ptr)->property(name);
    } catch (...) {
      value = nullptr;
    }
    if (!value)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s on %s", name, kItemInterface);
    return value;
  }

  // Returns straight after the match, so the loop reads nothing more from the tray once the
  // application's handler has run.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    for (const auto& entry : self->items_) {
      if (entry.item.get() == item) {
        self->deliver_menu(entry.id);
        return;
      }
    }
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    self->name_owned_ = true;
    self->register_with_watcher();
  }

  // Also reached when the name could not be had in the first place. Clearing the flag keeps
  // register_with_watcher from announcing a name that is not ours.
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self_ptr) {
    static_cast<SniTray*>(self_ptr)->name_owned_ = false;
  }

  // The flag has to be set first, because register_with_watcher does nothing while it is false.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    self->set_watcher_present(true);
    self->register_with_watcher();
  }

  // GDBus calls this at start too if there is no watcher, which is how the first report can be
  // "absent".
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    static_cast<SniTray*>(self_ptr)->set_watcher_present(false);
  }

  // If the first report says present, the flag goes from false to true but on_host_changed stays
  // quiet; when the watcher later vanishes, it is called with false.
  void set_watcher_present(bool present) {
    // GDBus reports the state it finds at start as a change too; only real ones count.
    const bool changed = watch_seen_ && present != watcher_present_;
    watch_seen_ = true;
    // Stored after the comparison, which needs the old value, and before the handler, so that
    // host_present() already gives the new state inside it.
    watcher_present_ = present;
    if (!changed || !options_.on_host_changed) return;
    try {
      options_.on_host_changed(present);
    } catch (...) {
      // Nothing may unwind through GLib.
    }
  }

  // Members are destroyed from the last to the first, so the watch, the name and the registration
  // are released before the connection they were made on.
  TrayOptions options_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<DbusmenuMenuitem> root_;
  std::vector<Entry> items_;
  GObjectPtr<DbusmenuServer> menu_server_;
  NodeInfoPtr node_;
  ObjectRegistration registration_;
  NameOwnership owner_;
  NameWatch watch_;
  // Kept because every registration sends it again. Process 4321 gets
  // "org.kde.StatusNotifierItem-4321-1".
  std::string bus_name_;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool watch_seen_ = false;  // the watch has reported the state it found at start
};

}  // namespace

// The tray is on the heap before start() hands out its address, so the callbacks' pointer stays
// valid. On failure the last reference goes here and the destructor undoes what was set up.
// Success means the item is exported, not that a panel shows it; host_present() tells whether a
// watcher is there.
Result<std::shared_ptr<TrayBackend>> make_tray(GtkApp&, TrayOptions options) {
  auto tray = std::make_shared<SniTray>(std::move(options));
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return std::shared_ptr<TrayBackend>(std::move(tray));
}

}  // namespace corvella::platform::gtk
