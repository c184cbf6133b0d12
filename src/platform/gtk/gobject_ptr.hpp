#pragma once
// RAII for GLib handles: every GObject reference, GError and g_malloc'd string the
// backend holds is owned by one of these.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace corvella::platform::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes ownership of one reference (a "transfer full" return value).
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  // Adds a reference of its own.
  static GObjectPtr retain(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Collects a GError out-parameter: `GErrorOut err; f(..., err.out()); if (err) ...`.
class GErrorOut {
 public:
  GError** out() noexcept { return &raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  ~GErrorOut() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace corvella::platform::gtk
