#include "update/startup_task.hpp"

#include <mutex>

#include "update/install.hpp"

namespace corvella::update {
namespace {

std::mutex g_plan_mutex;
std::optional<RestartPlan> g_plan;

void record_plan(RestartPlan plan) {
  std::lock_guard lock(g_plan_mutex);
  g_plan = std::move(plan);
}

}  // namespace

RestartPlan restart_plan(const PendingUpdate& u) {
  RestartPlan plan{u.executable_path, arguments_after_program(u.current_args)};
  if (install_route(u.os_name, u.bundle_type) == InstallRoute::replace_appimage && u.install.getenv) {
    if (auto appimage = u.install.getenv("APPIMAGE"); appimage && !appimage->empty())
      plan.program = std::filesystem::path(std::u8string(appimage->begin(), appimage->end()));
  }
  return plan;
}

std::optional<RestartPlan> take_restart_plan() {
  std::lock_guard lock(g_plan_mutex);
  return std::exchange(g_plan, std::nullopt);
}

void run_startup_update(const UpdateService& service, const AppEnvironment& app, const RestartControl& restart,
                        const StartupSteps& steps) {
  auto checker = build_update_checker(service, app);
  if (!checker) return;
  auto checked = check_for_update(*checker, steps.fetch);
  if (!checked) return;
  const std::optional<PendingUpdate>& pending = *checked;
  if (!pending) return;
  const PendingUpdate& update = *pending;
  // Builds that leave installation to the system's package manager stop at
  // the check: a download could never be used.
  if (!can_install(update.os_name, update.bundle_type)) return;

  // No progress callbacks: nobody watches this download.
  auto package = steps.download(update);
  if (!package) return;
  if (auto installed = install_update(update, *package); !installed) {
    // The one failure the user hears of: the update was there and verified, and only
    // the system stood in the way.
    if (installed.error().kind == Error::Kind::InstallerNotStarted && restart.report_not_started)
      restart.report_not_started(installed.error().message);
    return;
  }

  // Installed in place: start the new version.
  RestartPlan plan = restart_plan(update);
  record_plan(plan);
  if (restart.request_exit && restart.request_exit(kRestartExitCode)) {
    if (restart.park) restart.park();
    return;
  }
  take_restart_plan();
  if (update.pre_exit) update.pre_exit();
  if (restart.restart_now) restart.restart_now(plan);
}

}  // namespace corvella::update
