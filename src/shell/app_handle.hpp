#pragma once
// What the shell's own handlers hold: the window shell, the compiled-in context, the
// page bridge, the pages' resource handles and the user's settings. Cheap to copy; everything it points to
// lives for the whole process.
#include <memory>

#include "bridge/resources.hpp"
#include "bridge/router.hpp"
#include "config/context.hpp"
#include "platform/application.hpp"
#include "state/user_settings.hpp"

namespace corvella::shell {

class RecoveryPolicy;
class PendingLink;

struct AppHandle {
  platform::Application* app = nullptr;
  const config::Context* context = nullptr;
  bridge::Router* router = nullptr;                    // page-bridge calls of the main window
  std::shared_ptr<bridge::ResourceTable> resources;    // handles held by pages
  std::shared_ptr<state::UserSettingsStore> settings;  // read in the setup step; none in some tests
  std::shared_ptr<RecoveryPolicy> recovery;            // the main window's page after engine failures
  std::shared_ptr<PendingLink> links;                  // a launch's link waiting for the app; none in some tests

  platform::Application& platform() const { return *app; }
  const config::Context& config() const { return *context; }
};

}  // namespace corvella::shell
