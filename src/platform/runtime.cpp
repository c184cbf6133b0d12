#include "platform/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella::platform {
namespace {

class Pool {
 public:
  Pool() {
    const unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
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
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

Pool& pool() {
  // Leaked on purpose: workers may still be running when static destructors would run.
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

void Runtime::spawn(std::function<void()> task) { pool().push(std::move(task)); }

}  // namespace corvella::platform
