#include "lib/updater.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "platform/notifications.hpp"
#include "platform/os.hpp"
#include "platform/runtime.hpp"
#include "platform/single_instance.hpp"
#include "update/bridge_ops.hpp"
#include "update/startup_task.hpp"

namespace corvella::lib {

namespace {

void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// The installer runs and waits for this copy to go: the event loop ends as a quit
// does (the window state is saved, the webview released), then the process, with 0.
void exit_for_installer(platform::Application* app) {
  if (app->request_exit(0)) park_forever();
  app->cleanup_before_exit();
  std::fflush(nullptr);
  std::_Exit(0);
}

// Said where the user looks (a notification), and on standard error for whoever
// started the shell from a console.
void report_not_started(const shell::AppHandle& handle, const std::string& message) {
  std::fprintf(stderr, "update: %s\n", message.c_str());
  auto identity = platform::toast_identity(handle.config().identifier());
  if (!identity) return;
  platform::Toast toast;
  toast.app_name = std::string(handle.config().product_name());
  toast.identity = std::move(*identity);
  toast.title = "Corvella could not be updated";
  toast.body = message + ". Corvella keeps running and tries again at its next start.";
  platform::show_toast(std::move(toast));
}

}  // namespace

update::AppEnvironment updater_environment(const shell::AppHandle& handle) {
  platform::Application* app = handle.app;
  update::InstallEnvironment install{
      .launch_installer = &platform::launch_installer,
      .exit_after_launch = [app] { exit_for_installer(app); },
      .replace_file = &platform::replace_executable,
      .getenv = &platform::environment_variable,
      .temp_root = {},
  };
  return update::app_environment(
      handle.config(), platform::process_arguments(), &platform::executable_path, [app] { app->cleanup_before_exit(); },
      std::string(platform::os_name()), std::move(install));
}

std::shared_ptr<bridge::Service> make_updater_bridge(const shell::AppHandle& handle, update::UpdateService service) {
  auto deps = std::make_shared<update::UpdaterBridge>();
  deps->service = std::move(service);
  deps->app = updater_environment(handle);
  deps->resources = handle.resources;
  return update::make_updater_service(std::move(deps));
}

// NOTE: the start-up task runs at background priority, which a process started from its
// thread would inherit for good on Linux. So the new shell is started by an ordinary
// worker; if none is free within seconds, from here, as a slow shell beats none.
void start_restarted_shell(const update::RestartPlan& plan) {
  struct Start {
    std::atomic<bool> claimed{false};
    std::promise<void> done;
  };
  auto start = std::make_shared<Start>();
  platform::Runtime::spawn([start, plan] {
    if (start->claimed.exchange(true)) return;
    (void)platform::spawn_process(plan.program, plan.args);
    start->done.set_value();
  });
  auto done = start->done.get_future();
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
  if (!start->claimed.exchange(true)) {
    (void)platform::spawn_process(plan.program, plan.args);
    return;
  }
  done.wait();  // a worker took it just now: let it finish
}

void spawn_startup_update(const shell::AppHandle& handle, const update::UpdateService& service) {
  static std::atomic<bool> spawned{false};
  if (spawned.exchange(true)) return;  // one task per process
  // In the background: the check is not worth a millisecond of the start-up it runs
  // beside, and loading libcurl and its TLS stack alone takes tens of ms of a core.
  platform::Runtime::spawn_background([handle, service] {
    platform::Application* app = handle.app;
    const update::RestartControl restart{
        .request_exit = [app](int code) { return app->request_exit(code); },
        .restart_now =
            [](const update::RestartPlan& plan) {
              start_restarted_shell(plan);
              std::fflush(nullptr);
              std::_Exit(update::kRestartExitCode);
            },
        // The loop thread takes over from here; this thread has nothing left to do.
        .park = &park_forever,
        .report_not_started = [handle](const std::string& message) { report_not_started(handle, message); },
    };
    update::run_startup_update(service, updater_environment(handle), restart);
  });
}

void restart_if_requested(int exit_code) {
  if (exit_code != update::kRestartExitCode) return;
  if (auto plan = update::take_restart_plan()) (void)platform::spawn_process(plan->program, plan->args);
}

}  // namespace corvella::lib
