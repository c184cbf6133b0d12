#include "platform/notifications.hpp"

namespace corvella::platform {

std::size_t ToastBudget::cost(const Toast& toast) {
  std::size_t bytes =
      sizeof(Toast) + toast.app_name.size() + toast.identity.size() + toast.title.size() + toast.body.size();
  if (toast.sound) bytes += toast.sound->name.size() + toast.sound->freedesktop_name.size();
  return bytes;
}

bool ToastBudget::admit(const Toast& toast) {
  const std::size_t bytes = cost(toast);
  std::lock_guard lock(mutex_);
  // Both limits are inclusive, and a refused toast changes neither total.
  if (count_ + 1 > max_count_ || bytes_ + bytes > max_bytes_) return false;
  ++count_;
  bytes_ += bytes;
  return true;
}

// The cost is computed afresh, so the toast must have the same text and sound sizes as when
// admitted.
void ToastBudget::release(const Toast& toast) {
  const std::size_t bytes = cost(toast);
  std::lock_guard lock(mutex_);
  if (count_ > 0) --count_;
  bytes_ -= bytes < bytes_ ? bytes : bytes_;
}

}  // namespace corvella::platform
