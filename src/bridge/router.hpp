#pragma once
// Checks every page-bridge call against the invoke key and the permission table, then
// dispatches it to its service's operation on the asynchronous runtime.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/service.hpp"
#include "bridge/wire.hpp"
#include "config/permissions.hpp"
#include "platform/local_origin.hpp"
#include "platform/webview.hpp"
#include "support/rate_limit.hpp"

namespace corvella::bridge {

// How operations are started; the shell passes the runtime, tests run them inline.
using Spawner = std::function<void(std::function<void()>)>;

class Router {
 public:
  // `to_loop` queues work on the loop thread; without it (tests) large messages are read
  // in place instead of on the runtime. `now` is the clock of the wrong-key log limit.
  Router(const config::PermissionTable& table, std::string invoke_key, platform::LocalOrigin local_origin,
         Spawner spawn, Spawner to_loop = {}, support::RateLimiter::Now now = &support::RateLimiter::Clock::now);

  void add_service(std::shared_ptr<Service> service);
  const std::string& invoke_key() const { return invoke_key_; }
  // Replaces the invoke key with a new random one and returns it: calls that still carry
  // the old key (a dead page's) are dropped from now on. Loop thread, like every call.
  const std::string& rotate_invoke_key();

  // A message straight from the transport, on the loop thread: read it (bridge/wire.hpp;
  // large ones on the runtime), then check and dispatch the call as `handle` does. A
  // message that cannot be read is answered with the reason and runs nothing; one whose
  // invoke key was read and is wrong is dropped. Never throws.
  void receive(platform::IpcMessage message, platform::IpcReplySink reply, platform::Webview* webview) const noexcept;

  // Settles every call through `respond`, except a call with a wrong invoke key, which
  // is dropped with a line on standard error (no more than a burst of such lines, then
  // one a second, so a page cannot flood the log). The arguments are materialised only
  // after the permission check. A call of a document the webview no longer shows (its
  // `document` is not the webview's) is dropped. Runs on the loop thread. Never throws.
  void handle(platform::IpcCall call, platform::IpcResponder respond, platform::Webview* webview) const noexcept;

  // Local when the page is on the shell's own page origin (its scheme and host, no port).
  config::CallOrigin classify(std::string_view url) const;

 private:
  // classify, remembered: a document makes all its calls from one address, so each
  // thread keeps the last address it classified for this router.
  std::shared_ptr<const config::CallOrigin> classified(std::string_view url) const;

  // Each call of a batch as `route` takes a lone call; their replies go back together.
  void route_batch(std::vector<wire::Message> calls, const platform::IpcMessage& from,
                   const platform::IpcReplySink& reply, platform::Webview* webview) const noexcept;
  void route(wire::Message read, const platform::IpcMessage& from, const platform::IpcReplySink& reply,
             platform::Webview* webview) const noexcept;

  const config::PermissionTable& table_;
  std::string invoke_key_;
  std::string local_scheme_;
  std::string local_host_;
  Spawner spawn_;
  Spawner to_loop_;
  std::vector<std::shared_ptr<Service>> services_;
  std::unique_ptr<support::RateLimiter> wrong_key_log_;
  // Tells routers apart in the per-thread memo of classified; never reused.
  std::uint64_t serial_;
};

}  // namespace corvella::bridge
