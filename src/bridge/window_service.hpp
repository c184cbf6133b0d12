#pragma once
// The `window` family: window requests and queries, carried out on the loop thread.
#include <memory>

#include "bridge/service.hpp"
#include "config/context.hpp"
#include "platform/application.hpp"

namespace corvella::bridge {

std::shared_ptr<Service> make_window_service(platform::Application& app);

// The `app` family: identity of the running shell.
std::shared_ptr<Service> make_app_service(const config::Context& context);

// The bundle name for a marker ("nsis", "msi", "deb", "rpm", "appimage", "app", or
// nothing when the marker is not recognised).
std::optional<std::string> bundle_name_from_marker(std::string_view marker);

}  // namespace corvella::bridge
