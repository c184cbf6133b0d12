#pragma once
// What the shell's own handlers hold: the window shell, the compiled-in context, the
// page bridge and the pages' resource handles. Cheap to copy; everything it points to
// lives for the whole process.
#include <memory>

#include "bridge/resources.hpp"
#include "bridge/router.hpp"
#include "config/context.hpp"
#include "platform/application.hpp"

namespace corvella::shell {

struct AppHandle {
  platform::Application* app = nullptr;
  const config::Context* context = nullptr;
  bridge::Router* router = nullptr;                      // page-bridge calls of the main window
  std::shared_ptr<bridge::ResourceTable> resources;      // handles held by pages

  platform::Application& platform() const { return *app; }
  const config::Context& config() const { return *context; }
};

}  // namespace corvella::shell
