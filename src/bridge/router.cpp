#include "bridge/router.hpp"

#include <atomic>
#include <cstdio>

#include "support/url.hpp"

namespace corvella::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// The bridge's own command for fetching streamed channel data is exempt from the check.
constexpr std::string_view kFetchChannelData = "plugin:__CORVELLA_CHANNEL__|fetch";

// The transport's reply object may be used once (WebKit's completion handler aborts on a
// second use), so the first answer wins and later ones are dropped.
platform::IpcResponder once_only(platform::IpcResponder respond) {
  auto settled = std::make_shared<std::atomic<bool>>(false);
  return [settled, respond = std::move(respond)](platform::IpcReply reply) {
    if (!settled->exchange(true)) respond(std::move(reply));
  };
}

}  // namespace

void Call::resolve(const nlohmann::json& value) const {
  if (respond_) respond_(platform::IpcReply::resolve(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void Call::reject(std::string message) const {
  if (respond_) respond_(platform::IpcReply::reject(std::move(message)));
}

Result<std::function<void(const nlohmann::json&)>> Call::channel(const nlohmann::json& value) const {
  if (!value.is_string()) return fail("invalid type: expected a channel");
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return fail("invalid channel value `" + text + "`");
  std::uint32_t id = 0;
  try {
    const unsigned long parsed = std::stoul(text.substr(kChannelPrefix.size()));
    if (parsed > 0xffffffffUL) throw std::out_of_range("channel id");
    id = std::uint32_t(parsed);
  } catch (...) {
    return fail("invalid channel value `" + text + "`");
  }
  platform::Webview* webview = webview_;
  return std::function<void(const nlohmann::json&)>([webview, id](const nlohmann::json& message) {
    if (webview) webview->send_channel_message(id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

Router::Router(const config::PermissionTable& table, std::string invoke_key, std::string local_scheme, Spawner spawn)
    : table_(table), invoke_key_(std::move(invoke_key)), local_scheme_(std::move(local_scheme)), spawn_(std::move(spawn)) {}

void Router::add_service(std::shared_ptr<Service> service) { services_.push_back(std::move(service)); }

config::CallOrigin Router::classify(std::string_view url) const {
  auto parsed = support::Url::parse(url);
  if (parsed && parsed->scheme() == local_scheme_ && parsed->hostname() == "localhost")
    return config::CallOrigin::make_local();
  return config::CallOrigin::make_remote(std::string(url));
}

void Router::handle(platform::IpcCall call, platform::IpcResponder respond, platform::Webview* webview) const noexcept {
  try {
    respond = once_only(std::move(respond));
    // 1. Invoke key: a wrong key gets no answer at all.
    if (call.invoke_key != invoke_key_) {
      std::fprintf(stderr, "bridge: dropped a call to %s with a wrong invoke key\n", call.command.c_str());
      respond(platform::IpcReply::drop());
      return;
    }
    // 2. Origin, 3. lookup, 4. decision.
    const config::CallOrigin origin = classify(call.origin_url);
    const std::string& key = call.command;
    const bool is_plugin = key.starts_with(kPluginPrefix);
    std::vector<config::GrantEntry> grants;
    if ((is_plugin || !origin.local) && key != kFetchChannelData) {
      auto found = table_.lookup_grants(key, call.window_label, call.webview_label, origin);
      if (!found) {
        respond(platform::IpcReply::reject("Command " + key + " not allowed by ACL"));
        return;
      }
      grants = std::move(*found);
    }
    // 5. Dispatch.
    if (!is_plugin) {
      respond(platform::IpcReply::reject("Command " + key + " not found"));
      return;
    }
    const std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    const std::string family(rest.substr(0, bar));
    const std::string operation(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));
    const Service* service = nullptr;
    for (const auto& s : services_)
      if (s->family() == family) service = s.get();
    if (!service) {
      respond(platform::IpcReply::reject("plugin " + family + " not found"));
      return;
    }
    const Operation* op = service->find(operation);
    if (!op) {
      respond(platform::IpcReply::reject("Command " + operation + " not found"));
      return;
    }
    auto args = nlohmann::json::parse(call.args_json, nullptr, false);
    if (args.is_discarded()) {
      respond(platform::IpcReply::reject("invalid arguments: not JSON"));
      return;
    }
    auto shared = std::make_shared<Call>(key, operation, std::move(args), std::move(grants), call.window_label,
                                         respond, webview);
    auto run = [shared, op] {
      try {
        (*op)(*shared);
      } catch (const std::exception& e) {
        shared->reject(e.what());
      } catch (...) {
        shared->reject("internal error");
      }
    };
    // Window work belongs to the loop thread this call arrived on; everything else runs
    // on the runtime so the loop never waits for it.
    if (service->runs_on_loop())
      run();
    else
      spawn_(std::move(run));
  } catch (const std::exception& e) {
    respond(platform::IpcReply::reject(e.what()));
  } catch (...) {
    respond(platform::IpcReply::reject("internal error"));
  }
}

}  // namespace corvella::bridge
