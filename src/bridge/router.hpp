#pragma once
// Checks every page-bridge call against the invoke key and the permission table, then
// dispatches it to its service's operation on the asynchronous runtime.
#include <memory>
#include <string>
#include <vector>

#include "bridge/service.hpp"
#include "config/permissions.hpp"
#include "platform/webview.hpp"

namespace corvella::bridge {

// How operations are started; the shell passes the runtime, tests run them inline.
using Spawner = std::function<void(std::function<void()>)>;

class Router {
 public:
  Router(const config::PermissionTable& table, std::string invoke_key, std::string local_scheme, Spawner spawn);

  void add_service(std::shared_ptr<Service> service);
  const std::string& invoke_key() const { return invoke_key_; }

  // Settles every call through `respond`, except a call with a wrong invoke key, which
  // is dropped with a line on standard error. Never throws.
  void handle(platform::IpcCall call, platform::IpcResponder respond, platform::Webview* webview) const noexcept;

  // Local when the page is on the shell's own page origin (scheme + "://localhost").
  config::CallOrigin classify(std::string_view url) const;

 private:
  const config::PermissionTable& table_;
  std::string invoke_key_;
  std::string local_scheme_;
  Spawner spawn_;
  std::vector<std::shared_ptr<Service>> services_;
};

}  // namespace corvella::bridge
