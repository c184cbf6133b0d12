#pragma once
// RAII for GLib handles: every GObject reference, widget, main loop, GSource, signal
// connection, GError and g_malloc'd string the backend holds is owned by one of these.
#include <glib-object.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvella::platform::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes ownership of one reference (a "transfer full" return value).
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  // Adds a reference of its own.
  static GObjectPtr retain(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  // Takes a new widget's floating reference, or adds one where none floats (a toplevel,
  // which GTK's own list holds).
  static GObjectPtr sink(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A toplevel window this code made. GTK's list of toplevels keeps it until it is
// destroyed, so dropping a reference alone would leave it open: the owner destroys it
// (its children with it) and then lets its own reference go.
template <class T>
class ToplevelPtr {
 public:
  ToplevelPtr() = default;
  static ToplevelPtr sink(T* p) {
    ToplevelPtr t;
    t.p_ = GObjectPtr<T>::sink(p);
    return t;
  }
  ToplevelPtr(ToplevelPtr&&) noexcept = default;
  ToplevelPtr& operator=(ToplevelPtr&& o) noexcept {
    ToplevelPtr old(std::move(*this));
    p_ = std::move(o.p_);
    return *this;
  }
  ~ToplevelPtr() { reset(); }
  void reset() noexcept {
    if (p_) gtk_widget_destroy(GTK_WIDGET(p_.get()));
    p_.reset();
  }
  T* get() const noexcept { return p_.get(); }
  explicit operator bool() const noexcept { return bool(p_); }

 private:
  GObjectPtr<T> p_;
};

// A handle with one owner that GLib releases with a function of its own.
template <class T, auto Release>
struct ReleaseWith {
  void operator()(T* p) const noexcept { Release(p); }
};
template <class T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<T, Release>>;

using GErrorPtr = UniqueHandle<GError, &g_error_free>;
using GCharPtr = UniqueHandle<char, &g_free>;
using MainLoopPtr = UniqueHandle<GMainLoop, &g_main_loop_unref>;
using BytesPtr = UniqueHandle<GBytes, &g_bytes_unref>;
using EventPtr = UniqueHandle<GdkEvent, &gdk_event_free>;

// A source attached to the default main context (g_idle_add, g_unix_signal_add...):
// removed when the holder goes, so its callback never runs with a pointer to a dead owner.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  SourceId& operator=(SourceId&& o) noexcept {
    SourceId old(std::move(*this));
    id_ = std::exchange(o.id_, 0);
    return *this;
  }
  ~SourceId() {
    if (id_ == 0) return;
    // A source that removed itself is gone already; removing it again would warn.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, id_)) g_source_destroy(s);
  }

 private:
  guint id_ = 0;
};

// The signal handlers an owner connected with a pointer to itself. The owner disconnects
// them before it goes (at the latest when this member goes), so no handler runs with a
// pointer to an object that is gone, whatever still holds the instance.
class SignalConnections {
 public:
  SignalConnections() = default;
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;
  ~SignalConnections() { disconnect_all(); }

  template <class Instance>
  void connect(Instance* instance, const char* signal, GCallback handler, gpointer owner) {
    const gulong id = g_signal_connect(instance, signal, handler, owner);
    if (id != 0) connections_.push_back({GObjectPtr<GObject>::retain(G_OBJECT(instance)), id});
  }

  void disconnect_all() noexcept {
    for (auto& c : connections_)
      if (g_signal_handler_is_connected(c.instance.get(), c.id)) g_signal_handler_disconnect(c.instance.get(), c.id);
    connections_.clear();
  }

 private:
  struct Connection {
    GObjectPtr<GObject> instance;
    gulong id;
  };
  std::vector<Connection> connections_;
};

// An id from GDBus (g_bus_own_name*, g_bus_watch_name*, register_object, a signal
// subscription), released by `Release` when the holder goes or is given another id.
template <class Release>
class BusId {
 public:
  BusId() = default;
  BusId(guint id, GDBusConnection* bus = nullptr) : id_(id), bus_(GObjectPtr<GDBusConnection>::retain(bus)) {}
  BusId(BusId&& o) noexcept : id_(std::exchange(o.id_, 0)), bus_(std::move(o.bus_)) {}
  BusId& operator=(BusId&& o) noexcept {
    BusId old(std::move(*this));
    id_ = std::exchange(o.id_, 0);
    bus_ = std::move(o.bus_);
    return *this;
  }
  ~BusId() {
    if (id_) Release{}(bus_.get(), id_);
  }

 private:
  guint id_ = 0;
  GObjectPtr<GDBusConnection> bus_;
};

struct UnsubscribeSignal {
  void operator()(GDBusConnection* bus, guint id) const noexcept { g_dbus_connection_signal_unsubscribe(bus, id); }
};
// Once it is gone its callback is not run again, even for a signal already received.
using SignalSubscription = BusId<UnsubscribeSignal>;

// Collects a GError out-parameter: `GErrorOut err; f(..., err.out()); if (err) ...`.
class GErrorOut {
 public:
  GError** out() noexcept { return &raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  // The operation was cancelled: its owner may be gone.
  bool cancelled() const noexcept { return g_error_matches(raw_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
  ~GErrorOut() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace corvella::platform::gtk
