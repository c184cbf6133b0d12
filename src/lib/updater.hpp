#pragma once
// The updater's ties to the running shell: its environment, the start-up task,
// the page-bridge family and the restart once the loop has ended.
#include <memory>

#include "bridge/service.hpp"
#include "shell/app_handle.hpp"
#include "update/settings.hpp"
#include "update/startup_task.hpp"

namespace corvella::lib {

// Product, version, arguments, executable, bundle type and the OS calls.
update::AppEnvironment updater_environment(const shell::AppHandle& handle);

// The `updater` family of the page bridge, with its handles in the pages' table.
std::shared_ptr<bridge::Service> make_updater_bridge(const shell::AppHandle& handle, update::UpdateService service);

// Starts the start-up update task on the runtime and returns at once.
void spawn_startup_update(const shell::AppHandle& handle, const update::UpdateService& service);

// Starts the restarted shell from an ordinary worker of the runtime, not from the
// calling (background) thread, whose priority the new process would inherit. Falls
// back to the calling thread when no worker starts it within seconds.
void start_restarted_shell(const update::RestartPlan& plan);

// After the loop: when it ended with the restart code and the task planned a
// restart, start the new version. The caller then ends the process.
void restart_if_requested(int exit_code);

}  // namespace corvella::lib
