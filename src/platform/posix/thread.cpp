#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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
    return fail("unable to create thread with " + std::to_string(stack_bytes >> 20) +
                "MiB stack: " + std::strerror(rc));
  // NOTE: Linux limits thread names to 15 bytes; a longer one is refused, not cut.
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(thread, short_name.c_str());
  pthread_join(thread, nullptr);
  return {};
}

void make_current_thread_background() {
  // SCHED_IDLE runs the thread only on a core nothing else wants; the nice value is the
  // fallback for kernels without it. On Linux both are per thread (the tid is the "process").
  const sched_param param{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

}  // namespace corvella::platform
