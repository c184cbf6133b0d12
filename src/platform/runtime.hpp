#pragma once
// The asynchronous runtime: a small worker pool that runs detached tasks, and one
// background worker. Each is created on first use and kept for the life of the process.
#include <functional>

namespace corvella::platform {

class Runtime {
 public:
  // Thread-safe. The task runs on a worker thread; exceptions are swallowed at the
  // worker's boundary so one task can never take the pool down.
  static void spawn(std::function<void()> task);
  // The same for work nobody waits on that must not compete with the user's: it runs on
  // a worker of its own that the system schedules only on otherwise idle CPU time, one
  // task after the other (a task that never returns keeps the rest waiting).
  static void spawn_background(std::function<void()> task);
};

}  // namespace corvella::platform
