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

// The per-log-on object names, each the application identifier and a fixed suffix.
struct InstanceNames {
  std::string window_class;  // class of the hand-over window ("-sic")
  std::string window_title;  // title of the hand-over window ("-siw"); names the Linux socket
  std::string mutex;         // the named mutex ("-sim"); names the Linux lock file
};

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

// Runs when the desktop session ends under the first copy (Windows: the hand-over window
// hears WM_ENDSESSION); it must save and end the process. Linux ends sessions with
// SIGTERM/SIGHUP, which the event loop turns into a clean exit instead.
using SessionEndHandler = std::function<void()>;

// Runs when another program of the log-on asks the first copy to quit (Windows: WM_CLOSE
// sent to the hand-over window, as the installers do before they replace the program's
// files); it takes the ordinary quit path. Linux has no such request.
using QuitRequestHandler = std::function<void()>;

// Tries to become the first copy under `names`. If another copy runs, sends it `marker`
// and `payload` and returns once it has handled them.
InstanceClaim claim_single_instance(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                                    HandOverReceiver receiver, SessionEndHandler on_session_end = {},
                                    QuitRequestHandler on_quit_request = {});

// The launching process's working directory (empty when unreadable or not valid UTF-8)
// and its full argument list, starting with the program path as launched.
std::string current_directory();
std::vector<std::string> process_arguments();

}  // namespace corvella::platform
