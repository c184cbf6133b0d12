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

}  // namespace corvella::platform
