#include "platform/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/thread.hpp"

namespace corvella::platform {
namespace {

class Pool {
 public:
  Pool(unsigned workers, bool background) : background_(background) {
    for (unsigned i = 0; i < workers; ++i)
      workers_.emplace_back([this] {
        if (background_) make_current_thread_background();
        work();
      });
  }
  // Detached: the pool lives until the process ends, like the loop it serves.
  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A task's failure is its own; the pool carries on.
      }
      task = nullptr;  // what it captured is freed before the pages go back
      if (background_) release_free_memory();
    }
  }

  // NOTE: glibc keeps what a thread frees in that thread's own arena, resident, for its
  // next allocation. A background task runs once in a long while (the update check's TLS
  // stack leaves about 1.5 MiB behind), so its worker hands the free pages back.
  static void release_free_memory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
  }

  const bool background_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

// Leaked on purpose: workers may still be running when static destructors would run.
Pool& pool() {
  static Pool* p = new Pool(std::max(2u, std::min(4u, std::thread::hardware_concurrency())), false);
  return *p;
}

// One worker: background work is rare, and runs in the order it was given.
Pool& background_pool() {
  static Pool* p = [] {
    // NOTE: on Linux a thread starts with its creator's scheduling, and a background
    // thread cannot raise it again. The ordinary workers are started here, from this
    // caller, so that one started later from background work cannot make them idle too.
    (void)pool();
    return new Pool(1, true);
  }();
  return *p;
}

}  // namespace

void Runtime::spawn(std::function<void()> task) { pool().push(std::move(task)); }

void Runtime::spawn_background(std::function<void()> task) { background_pool().push(std::move(task)); }

}  // namespace corvella::platform
