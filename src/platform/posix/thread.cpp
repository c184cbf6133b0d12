#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/thread.hpp"

namespace corvella::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, std::string_view name, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail("unable to create thread with " + std::to_string(stack_bytes >> 20) + "MiB stack: " +
                std::strerror(rc));
  // NOTE: Linux limits thread names to 15 bytes; a longer one is refused, not cut.
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(thread, short_name.c_str());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace corvella::platform
