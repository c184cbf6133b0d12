#pragma once
// Desktop notifications ("toasts"): what the core asks to show, and the operating
// system's notification service that shows it. One backend per OS renders a Toast in
// its own terms (libnotify on Linux, Windows.UI.Notifications on Windows).
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::platform {

enum class ToastSoundKind {
  Default,  // the system's default notification sound
  System,   // a named system notification sound
  Looping,  // a named looping sound (alarms, calls), played once
};

struct ToastSound {
  std::string name;  // "Default", "Mail", "Alarm3"...
  ToastSoundKind kind = ToastSoundKind::Default;
  std::string freedesktop_name;  // the same sound in the freedesktop sound-naming scheme
};

// One notification as every backend receives it. Text is plain text: a backend escapes
// whatever its notification service would read as markup.
struct Toast {
  std::string app_name;  // shown as the sender where the service shows one
  std::string identity;  // the application identity the toast goes out under
  std::string title;
  std::string body;                 // may be empty
  std::optional<ToastSound> sound;  // nullopt: silent
};

// Queues the toast for display and returns at once: false when the queue is full (its
// count or its bytes, see ToastBudget) and the toast was dropped. A missing or refusing
// notification service, or a toast the service drops, is not reported. Thread-safe.
bool show_toast(Toast toast);

// What toasts waiting for the notification service may hold: a count and bytes of text,
// so a slow service and large toasts cannot grow the process without bound. Thread-safe.
class ToastBudget {
 public:
  static constexpr std::size_t kMaxCount = 1000;
  static constexpr std::size_t kMaxBytes = std::size_t(4) << 20;

  explicit ToastBudget(std::size_t max_count = kMaxCount, std::size_t max_bytes = kMaxBytes)
      : max_count_(max_count), max_bytes_(max_bytes) {}

  // The bytes a queued toast holds (its texts).
  static std::size_t cost(const Toast& toast);
  // Takes room for the toast, or says there is none.
  bool admit(const Toast& toast);
  // Gives the room back once the toast has left the queue.
  void release(const Toast& toast);

 private:
  std::mutex mutex_;
  std::size_t max_count_, max_bytes_;
  std::size_t count_ = 0, bytes_ = 0;
};

// The identity toasts go out under, for the application identifier `identifier`.
// Fails with the system's text when the OS needs something it cannot find (the
// executable's path on Windows).
Result<std::string> toast_identity(std::string_view identifier);

// What clicking a toast (its default action, where the service has actions) does. The
// handler runs on a backend thread, so it must hand window work to the event loop.
// Thread-safe; a later handler replaces an earlier one.
void set_toast_activation_handler(std::function<void()> handler);

}  // namespace corvella::platform
