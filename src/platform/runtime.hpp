#pragma once
// The asynchronous runtime: a small worker pool that runs detached tasks. Created on
// first use and kept for the life of the process.
#include <functional>

namespace corvella::platform {

class Runtime {
 public:
  // Thread-safe. The task runs on a worker thread; exceptions are swallowed at the
  // worker's boundary so one task can never take the pool down.
  static void spawn(std::function<void()> task);
};

}  // namespace corvella::platform
