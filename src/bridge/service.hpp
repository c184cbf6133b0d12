#pragma once
// A family of bridge operations ("plugin:" + family + "|" + operation) and the call an
// operation receives once the permission check has passed.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions.hpp"
#include "platform/webview.hpp"

namespace corvella::bridge {

class Call {
 public:
  Call(std::string command, std::string operation, nlohmann::json args, std::vector<const config::GrantEntry*> grants,
       std::string window_label, platform::IpcResponder respond, platform::Webview* webview, std::uint64_t document = 0)
      : command_(std::move(command)),
        operation_(std::move(operation)),
        args_(std::move(args)),
        grants_(std::move(grants)),
        window_label_(std::move(window_label)),
        respond_(std::move(respond)),
        webview_(webview),
        document_(document) {}

  const std::string& command() const { return command_; }
  const std::string& operation() const { return operation_; }
  const nlohmann::json& args() const { return args_; }
  // Set once by the router, after the permission check and before the operation runs.
  void set_args(nlohmann::json args) { args_ = std::move(args); }
  // The grant entries that let the call through, in table order; operations read
  // their scopes from them. They belong to the permission table, which outlives calls.
  const std::vector<const config::GrantEntry*>& grants() const { return grants_; }
  const std::string& window_label() const { return window_label_; }

  // Settle the page's promise. Thread-safe; the first answer wins.
  void resolve(const nlohmann::json& value) const;
  void reject(std::string message) const;
  void settle(const Result<nlohmann::json>& result) const {
    result ? resolve(*result) : reject(result.error().message);
  }

  // A sender for the page channel an argument value names (wire::kChannelPrefix and the
  // id), or an error if the value is not a channel. Its messages reach only the document
  // that made the call: once that document is gone (replaced, or its process died) they
  // are dropped.
  Result<std::function<void(const nlohmann::json&)>> channel(const nlohmann::json& value) const;

 private:
  std::string command_;
  std::string operation_;
  nlohmann::json args_;
  std::vector<const config::GrantEntry*> grants_;
  std::string window_label_;
  platform::IpcResponder respond_;
  platform::Webview* webview_;
  std::uint64_t document_;  // the document that made the call: its channels go nowhere else
};

// Runs on the asynchronous runtime; must settle the call exactly once.
using Operation = std::function<void(const Call&)>;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view family() const = 0;
  // nullptr when the family has no such operation.
  virtual const Operation* find(std::string_view operation) const = 0;
  // Operations that only make requests to the window shell run on the loop thread,
  // where the calls arrive, instead of hopping to the runtime and back.
  virtual bool runs_on_loop() const { return false; }
};

// A service whose operations are a table.
class TableService : public Service {
 public:
  explicit TableService(std::string family, bool on_loop = false) : family_(std::move(family)), on_loop_(on_loop) {}
  std::string_view family() const override { return family_; }
  bool runs_on_loop() const override { return on_loop_; }
  const Operation* find(std::string_view operation) const override {
    auto it = ops_.find(operation);
    return it == ops_.end() ? nullptr : &it->second;
  }
  void add(std::string name, Operation op) { ops_.emplace(std::move(name), std::move(op)); }

 private:
  std::string family_;
  bool on_loop_ = false;
  std::map<std::string, Operation, std::less<>> ops_;
};

}  // namespace corvella::bridge
