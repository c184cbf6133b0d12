#pragma once
// The update task of every launch: check, download, install, restart. It runs
// on the asynchronous runtime and ends silently on any failure.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "update/check.hpp"
#include "update/settings.hpp"

namespace corvella::update {

// The event loop's exit code that asks for a restart: the largest signed
// 32-bit value.
inline constexpr int kRestartExitCode = 2147483647;

// The same executable with the same arguments, the program path excluded.
struct RestartPlan {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// What the task needs from the running shell to restart it.
struct RestartControl {
  // Asks the event loop to end with `code`; fails when it takes no requests.
  std::function<Result<void>(int code)> request_exit;
  // Starts the plan's program and ends the process; used when the loop is gone.
  std::function<void(const RestartPlan&)> restart_now;
  // Keeps the task's thread from ever running on once the exit is requested.
  std::function<void()> park;
  // Tells the user that a downloaded update's installer could not be started; the
  // shell runs on.
  std::function<void(const std::string& message)> report_not_started;
};

// The program a restart starts: the replaced AppImage file when the package
// replaced one, otherwise the running executable.
RestartPlan restart_plan(const PendingUpdate& update);

// The plan recorded by the task before it asked the loop to end with the
// restart code; empty when no restart is due. Thread-safe.
std::optional<RestartPlan> take_restart_plan();

// The network steps, replaceable in tests.
struct StartupSteps {
  EndpointFetcher fetch = fetch_endpoint;
  std::function<Result<VerifiedPackage>(const PendingUpdate&)> download = [](const PendingUpdate& u) {
    return download_update(u, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  };
};

// Check, download, install, restart; every failure ends it without a word.
// Blocking: the caller runs it on the runtime, once per process.
void run_startup_update(const UpdateService& service, const AppEnvironment& app, const RestartControl& restart,
                        const StartupSteps& steps = {});

}  // namespace corvella::update
