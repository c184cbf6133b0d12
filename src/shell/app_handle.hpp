#pragma once
// What the shell's own handlers hold: the window shell and the compiled-in context.
// Cheap to copy; both referents live for the whole process.
#include "config/context.hpp"
#include "platform/application.hpp"

namespace corvella::shell {

struct AppHandle {
  platform::Application* app = nullptr;
  const config::Context* context = nullptr;

  platform::Application& platform() const { return *app; }
  const config::Context& config() const { return *context; }
};

}  // namespace corvella::shell
