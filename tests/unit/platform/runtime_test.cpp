// The runtime's background worker: its tasks run off the caller's thread, in order, at a
// priority below everything of normal priority.
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace corvella::platform {
namespace {

struct Seen {
  std::thread::id thread;
  bool below_normal = false;
};

bool below_normal_priority() {
#ifdef _WIN32
  return GetThreadPriority(GetCurrentThread()) < THREAD_PRIORITY_NORMAL;
#else
  int policy = 0;
  sched_param param{};
  return pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_IDLE;
#endif
}

TEST(Runtime, BackgroundTasksRunInOrderOffTheCallerAtIdlePriority) {
  std::vector<std::promise<Seen>> done(3);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    Runtime::spawn_background([&done, &order, i] {
      order.push_back(i);  // one worker: no two tasks at once
      done[i].set_value({std::this_thread::get_id(), below_normal_priority()});
    });
  for (auto& d : done) {
    auto f = d.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Seen seen = f.get();
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_TRUE(seen.below_normal);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Runtime, OrdinaryTasksKeepNormalPriority) {
  // The background worker's priority must not leak into the pool the bridge's calls use.
  std::promise<bool> below;
  Runtime::spawn_background([] {});
  Runtime::spawn([&below] { below.set_value(below_normal_priority()); });
  auto f = below.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(f.get());
}

#ifndef _WIN32
TEST(Runtime, OrdinaryWorkersStartedFromBackgroundWorkKeepNormalPriority) {
  // A thread on Linux starts with its creator's scheduling. In a fresh process (the
  // re-executed child), the first ordinary task is spawned from background work.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<bool> below;
        Runtime::spawn_background([&below] { Runtime::spawn([&below] { below.set_value(below_normal_priority()); }); });
        auto f = below.get_future();
        std::_Exit(f.wait_for(std::chrono::seconds(10)) != std::future_status::ready ? 2 : f.get() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace corvella::platform
