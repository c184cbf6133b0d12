#pragma once
// The per-log-on objects that keep one running copy: a lock that says a copy runs and an
// endpoint of the running copy that receives a later launch's hand-over. Only processes
// of the same user can reach the endpoint.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace corvella::platform {

// Held by the first copy for its whole life; releasing it frees the lock and the endpoint.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// A hand-over as it arrived: the marker and the payload bytes. Runs on the loop thread
// (once the loop runs; a hand-over that comes earlier waits for it).
using HandOverReceiver = std::function<void(std::uint32_t marker, std::string_view data)>;

struct InstanceClaim {
  enum class Role {
    First,      // this launch holds the lock and the endpoint (`guard`)
    Forwarded,  // another copy runs and has received `payload`
    Unguarded,  // another copy holds the lock but could not be reached: run without a guard
  };
  Role role = Role::First;
  std::unique_ptr<InstanceGuard> guard;
};

// Tries to become the first copy under the names made from `identifier`. If another copy
// runs, sends it `marker` and `payload` and returns once it has handled them.
InstanceClaim claim_single_instance(std::string_view identifier, std::uint32_t marker, std::string_view payload,
                                    HandOverReceiver receiver);

// The launching process's working directory (empty when unreadable or not valid UTF-8)
// and its full argument list, starting with the program path as launched.
std::string current_directory();
std::vector<std::string> process_arguments();

}  // namespace corvella::platform
