#pragma once
// Threads the standard library cannot make: a given stack size and a name debuggers show.
#include <cstddef>
#include <functional>
#include <string_view>

#include "support/result.hpp"

namespace corvella::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to finish.
// The error is "unable to create thread with <N>MiB stack: " + the system's text, worded
// for the fatal start-up message as it is. Exceptions from `fn` are the caller's to catch
// inside it; one that escapes ends the process, as on any thread.
Result<void> run_on_thread(std::size_t stack_bytes, std::string_view name, const std::function<void()>& fn);

// Makes the calling thread background work for good: the scheduler gives it the CPU
// only when nothing of normal priority wants it (and, on Windows, its disk I/O goes
// last too). Best effort: a system that refuses leaves the thread as it was. There is
// no way back on Linux without privileges, so only threads kept for such work call it.
void make_current_thread_background();

}  // namespace corvella::platform
