#pragma once
// The two state services as start-up registers them: single instance first (a second
// launch ends inside it), window state last.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.hpp"
#include "platform/single_instance.hpp"
#include "state/handover.hpp"
#include "state/window_state.hpp"

namespace corvella::state {

// ---- single instance ----

// Called in the running copy, on the loop thread, for each hand-over, with the
// activation the later launch was started with.
using Activation = std::function<void(const std::vector<std::string>& args, const std::string& cwd,
                                      const platform::LaunchActivation& activation)>;

// Runs a received hand-over: a foreign marker is ignored, anything else is parsed and
// passed to `activation`.
void receive_hand_over(std::uint32_t marker, std::string_view data, const Activation& activation);

// The hand-over this launch would send: its working directory ("" unless valid UTF-8),
// its full argument list and the activation its launcher gave it (XDG_ACTIVATION_TOKEN,
// DESKTOP_STARTUP_ID).
std::string launch_payload();

// Claims the single instance for `identifier`. Forwarded means the running copy has the
// hand-over and this launch must end; otherwise the claim's guard (if any) is kept for
// the life of the application.
platform::InstanceClaim start_single_instance(std::string_view identifier, Activation activation,
                                              platform::SessionEndHandler on_session_end = {},
                                              platform::QuitRequestHandler on_quit_request = {});

// ---- window state ----

// "<app config root>/<identifier>/.window-state.json"
Result<std::filesystem::path> state_file_path(std::string_view identifier);

// The records of the file, or none when it is missing, unreadable or not strictly valid.
RecordMap load_window_states(const std::filesystem::path& file);

class WindowStateService {
 public:
  // Loads the cache, restores and tracks every window as it is created, and saves at exit.
  static std::shared_ptr<WindowStateService> start(platform::Application& app, std::string_view identifier);

  WindowStateService(platform::Application& app, std::string identifier, RecordMap records);

  // The second restore of the setup step goes here.
  Result<void> restore_window(platform::Window& window, std::uint32_t flags = kAllFlags) {
    return cache_.restore_window(window, flags);
  }
  // Refreshes the records from the open windows and replaces the file crash-safely.
  Result<void> save(std::uint32_t flags = kAllFlags);

  WindowStateCache& cache() { return cache_; }

 private:
  platform::Application& app_;
  std::string identifier_;
  WindowStateCache cache_;
};

}  // namespace corvella::state
