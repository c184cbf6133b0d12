#include "bridge/router.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "bridge/wire.hpp"
#include "support/url.hpp"
#include "support/z85.hpp"

namespace corvella::bridge {
namespace {

std::atomic<std::uint64_t> next_router_serial{1};

constexpr std::string_view kPluginPrefix = "plugin:";
// The bridge's own command for fetching streamed channel data is exempt from the check.
constexpr std::string_view kFetchChannelData = "plugin:__CORVELLA_CHANNEL__|fetch";
// Messages and arguments up to this size are read where they arrive; larger ones on the
// runtime, so the loop thread never waits for a page's bulk.
constexpr std::size_t kInlineBytes = std::size_t(64) << 10;
// The same bound as hand-outs: identical lines within a second once, a burst of five,
// then one a second.
constexpr support::RateLimiter::Options kWrongKeyLogLimit{5, std::chrono::milliseconds(1000),
                                                          std::chrono::milliseconds(1000)};
// The command is the page's text: only so much of it goes to the log.
constexpr std::size_t kLoggedCommandChars = 120;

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
  if (respond_)
    respond_(platform::IpcReply::resolve(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void Call::reject(std::string message) const {
  if (respond_) respond_(platform::IpcReply::reject(std::move(message)));
}

Result<std::function<void(const nlohmann::json&)>> Call::channel(const nlohmann::json& value) const {
  if (!value.is_string()) return fail("invalid type: expected a channel");
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(wire::kChannelPrefix)) return fail("invalid channel value `" + text + "`");
  std::uint32_t id = 0;
  try {
    const unsigned long parsed = std::stoul(text.substr(wire::kChannelPrefix.size()));
    if (parsed > 0xffffffffUL) throw std::out_of_range("channel id");
    id = std::uint32_t(parsed);
  } catch (...) {
    return fail("invalid channel value `" + text + "`");
  }
  platform::Webview* webview = webview_;
  return std::function<void(const nlohmann::json&)>([webview, id, document = document_](const nlohmann::json& message) {
    if (webview)
      webview->send_channel_message(
          document, id, wire::channel_text(id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
}

Router::Router(const config::PermissionTable& table, std::string invoke_key, platform::LocalOrigin local_origin,
               Spawner spawn, Spawner to_loop, support::RateLimiter::Now now)
    : table_(table),
      invoke_key_(std::move(invoke_key)),
      local_scheme_(local_origin.scheme),
      local_host_(local_origin.host),
      spawn_(std::move(spawn)),
      to_loop_(std::move(to_loop)),
      wrong_key_log_(std::make_unique<support::RateLimiter>(kWrongKeyLogLimit, std::move(now))),
      serial_(next_router_serial.fetch_add(1, std::memory_order_relaxed)) {}

const std::string& Router::rotate_invoke_key() {
  invoke_key_ = support::random_invoke_key();
  return invoke_key_;
}

void Router::add_service(std::shared_ptr<Service> service) { services_.push_back(std::move(service)); }

config::CallOrigin Router::classify(std::string_view url) const { return *classified(url); }

std::shared_ptr<const config::CallOrigin> Router::classified(std::string_view url) const {
  struct Memo {
    std::uint64_t router = 0;
    std::string url;
    std::shared_ptr<const config::CallOrigin> origin;
  };
  thread_local Memo memo;
  if (memo.origin && memo.router == serial_ && memo.url == url) return memo.origin;

  auto origin = std::make_shared<config::CallOrigin>();
  auto parsed = support::Url::parse(url);
  if (parsed && parsed->scheme() == local_scheme_ && parsed->hostname_view() == local_host_ && !parsed->port_number()) {
    origin->local = true;
  } else {
    origin->url = std::string(url);
    if (parsed) origin->parsed = std::move(*parsed);
  }
  memo = Memo{serial_, std::string(url), origin};
  return origin;
}

namespace {

// The replies of one batch, answered together once every call has settled.
class BatchReplies {
 public:
  BatchReplies(std::size_t calls, platform::IpcReplySink sink) : texts_(calls), left_(calls), sink_(std::move(sink)) {}

  // The sink of call `index`; each is used once (the router settles every call once).
  platform::IpcReplySink sink(const std::shared_ptr<BatchReplies>& self, std::size_t index) {
    return [self, index](std::string text) { self->settle(index, std::move(text)); };
  }

 private:
  void settle(std::size_t index, std::string text) {
    std::string all;
    {
      std::lock_guard lock(mutex_);
      if (index >= texts_.size() || left_ == 0) return;
      texts_[index] = std::move(text);
      if (--left_ != 0) return;
      all = wire::batch_reply_text(texts_);
      texts_.clear();
    }
    sink_(std::move(all));
  }

  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::size_t left_;
  platform::IpcReplySink sink_;
};

}  // namespace

void Router::receive(platform::IpcMessage message, platform::IpcReplySink reply,
                     platform::Webview* webview) const noexcept {
  try {
    // Read now, as the message arrives: a large one is routed later, perhaps after its
    // document has gone.
    if (webview) message.document = webview->document();
    const bool batch = wire::is_batch(message.text);
    const std::size_t size = message.text.size();
    if (size <= kInlineBytes || size > wire::kMaxMessageBytes || !to_loop_) {
      if (batch) {
        route_batch(wire::read_batch(std::move(message.text)), message, reply, webview);
      } else {
        route(wire::read_message(std::move(message.text)), message, reply, webview);
      }
      return;
    }
    auto shared = std::make_shared<platform::IpcMessage>(std::move(message));
    spawn_([this, shared, reply, webview, batch] {
      try {
        if (batch) {
          auto read = std::make_shared<std::vector<wire::Message>>(wire::read_batch(std::move(shared->text)));
          to_loop_([this, shared, read, reply, webview] { route_batch(std::move(*read), *shared, reply, webview); });
          return;
        }
        auto read = std::make_shared<wire::Message>(wire::read_message(std::move(shared->text)));
        to_loop_([this, shared, read, reply, webview] { route(std::move(*read), *shared, reply, webview); });
      } catch (...) {
        reply(wire::reply_text("null", platform::IpcReply::internal_error()));
      }
    });
  } catch (...) {
    reply(wire::reply_text("null", platform::IpcReply::internal_error()));
  }
}

void Router::route_batch(std::vector<wire::Message> calls, const platform::IpcMessage& from,
                         const platform::IpcReplySink& reply, platform::Webview* webview) const noexcept {
  try {
    // A batch that could not be split is answered as one unreadable call.
    if (calls.size() == 1 && calls.front().fault != wire::Fault::None && calls.front().id == "null" &&
        !calls.front().invoke_key) {
      route(std::move(calls.front()), from, reply, webview);
      return;
    }
    if (calls.empty()) {
      reply(std::string());
      return;
    }
    // Each call is checked and run in order exactly as if it had come alone.
    auto replies = std::make_shared<BatchReplies>(calls.size(), reply);
    for (std::size_t i = 0; i < calls.size(); ++i) route(std::move(calls[i]), from, replies->sink(replies, i), webview);
  } catch (...) {
    reply(wire::reply_text("null", platform::IpcReply::internal_error()));
  }
}

void Router::route(wire::Message read, const platform::IpcMessage& from, const platform::IpcReplySink& reply,
                   platform::Webview* webview) const noexcept {
  try {
    if (read.fault != wire::Fault::None) {
      if (read.invoke_key && *read.invoke_key != invoke_key_) {
        // The key was read before the fault: a wrong one gets what any wrong key gets.
        read.call.invoke_key = std::move(*read.invoke_key);
        read.call.window_label = from.window_label;
        read.call.webview_label = from.webview_label;
        read.call.document = from.document;
        handle(std::move(read.call), [reply](const platform::IpcReply&) { reply(std::string()); }, webview);
        return;
      }
      reply(wire::reply_text(read.id, platform::IpcReply::reject(std::string(wire::fault_message(read.fault)))));
      return;
    }
    read.call.window_label = from.window_label;
    read.call.webview_label = from.webview_label;
    read.call.document = from.document;
    handle(
        std::move(read.call),
        [reply, id = std::move(read.id)](const platform::IpcReply& r) { reply(wire::reply_text(id, r)); }, webview);
  } catch (...) {
    reply(wire::reply_text(read.id, platform::IpcReply::internal_error()));
  }
}

void Router::handle(platform::IpcCall call, platform::IpcResponder respond, platform::Webview* webview) const noexcept {
  try {
    respond = once_only(std::move(respond));
    // 1. Invoke key: a wrong key gets no answer at all.
    if (call.invoke_key != invoke_key_) {
      if (wrong_key_log_->take(call.command) == support::RateLimiter::Verdict::Allowed) {
        std::string shown = call.command.substr(0, kLoggedCommandChars);
        for (char& c : shown)
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        std::fprintf(stderr, "bridge: dropped a call to %s with a wrong invoke key\n", shown.c_str());
      }
      respond(platform::IpcReply::drop());
      return;
    }
    // A call of a document that is gone (replaced, or its process died) runs nothing:
    // no page waits for its answer, and what it asked for is not the new page's to have.
    if (webview && call.document != webview->document()) {
      respond(platform::IpcReply::drop());
      return;
    }
    // 2. Origin, 3. lookup, 4. decision.
    const auto origin = classified(call.origin_url);
    const std::string& key = call.command;
    const bool is_plugin = key.starts_with(kPluginPrefix);
    std::vector<const config::GrantEntry*> grants;
    if ((is_plugin || !origin->local) && key != kFetchChannelData) {
      auto found = table_.lookup_grants(key, call.window_label, call.webview_label, *origin);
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
    // Only now that the call may run do its arguments become a value.
    const bool large = call.args_json.size() > kInlineBytes;
    auto start = std::make_shared<Call>(key, operation, nlohmann::json(), std::move(grants), call.window_label, respond,
                                        webview, call.document);
    auto materialise = [start, args = std::move(call.args_json)]() mutable {
      auto value = nlohmann::json::parse(args, nullptr, false);
      std::string().swap(args);
      if (value.is_discarded()) {
        start->reject("invalid arguments: not JSON");
        return false;
      }
      start->set_args(std::move(value));
      return true;
    };
    auto run = [start, op] {
      try {
        (*op)(*start);
      } catch (const std::exception& e) {
        start->reject(e.what());
      } catch (...) {
        start->reject(std::string(platform::kInternalError));
      }
    };
    // Window work belongs to the loop thread this call arrived on; everything else runs
    // on the runtime so the loop never waits for it. Large arguments of window work are
    // read on the runtime too, then the operation comes back to the loop.
    if (!service->runs_on_loop() || (large && to_loop_)) {
      const bool back_to_loop = service->runs_on_loop();
      spawn_([this, start, back_to_loop, materialise = std::move(materialise), run]() mutable {
        try {
          if (!materialise()) return;
          back_to_loop ? to_loop_(run) : run();
        } catch (...) {
          start->reject(std::string(platform::kInternalError));  // unless already settled: the first answer wins
        }
      });
    } else if (materialise()) {
      run();
    }
  } catch (const std::exception& e) {
    respond(platform::IpcReply::reject(e.what()));
  } catch (...) {
    respond(platform::IpcReply::internal_error());
  }
}

}  // namespace corvella::bridge
