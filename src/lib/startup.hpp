#pragma once
// Process start-up: the fixed order in which the shell comes into being.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "platform/application.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_handle.hpp"
#include "state/services.hpp"
#include "update/settings.hpp"

namespace corvella::lib {

// One service, started in registration order while the application is built. A
// registration without a start function (a test's stand-in) is skipped.
struct ServiceRegistration {
  std::string name;
  std::function<Result<void>(const shell::AppHandle&)> start;
};

// Everything collected before the application exists.
struct Builder {
  std::vector<ServiceRegistration> services;
  std::function<Result<void>(const shell::AppHandle&)> setup;
  // Bound to the handle once the application exists.
  std::vector<std::function<void(const shell::AppHandle&, platform::Window&, platform::WindowEvent&)>>
      window_event_handlers;
};

// What the services registered at start-up, for the parts that use them later.
struct RegisteredServices {
  std::optional<update::UpdateService> updater;
  std::unique_ptr<platform::InstanceGuard> single_instance;  // first copy only
  std::shared_ptr<state::WindowStateService> window_state;
};
RegisteredServices& registered_services();

// The five registrations, in order: single instance, updater, notifications, opener,
// window state.
std::vector<ServiceRegistration> service_registrations();

// The setup step: the user's settings, main window, second restore, update task, app
// menu, tray.
Result<void> setup_shell(const shell::AppHandle& handle);

// Builds the context on a thread with an 8 MiB stack and waits for it. Either error is
// worded for the fatal start-up message as it stands.
Result<config::Context> create_context_on_thread();

// Starts the services in order and runs the loop; returns the loop's exit code. Fatal
// failures print their message and end the process at once.
using PlatformFactory = std::function<std::unique_ptr<platform::Application>(platform::AppOptions)>;
int run_with(Builder builder, const PlatformFactory& make_platform);

// The process entry: does not return while the program runs.
int run();

// Fatal start-up failure: message to standard error, no clean-up, abnormal end.
[[noreturn]] void fatal(const std::string& message);

}  // namespace corvella::lib
