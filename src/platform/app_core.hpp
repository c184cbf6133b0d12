#pragma once
// What an Application does the same way on every backend: the windows by label, the
// handlers and when they run, the exit bookkeeping and the answer for a local-origin
// path. A backend keeps one AppCore and makes only the native calls around it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace corvella::platform {

// The handlers the rest of the shell registers. Each one runs in its own try: one that
// throws never keeps the others from running, and nothing unwinds into the event loop.
class AppHandlers {
 public:
  void on_exit(std::function<void()> fn) { exit_.push_back(std::move(fn)); }
  void add_window_event_handler(WindowEventHandler fn) { events_.push_back(std::move(fn)); }
  void on_window_created(std::function<void(Window&)> fn) { created_.push_back(std::move(fn)); }

  // Once per process, whichever way it ends (loop end, cleanup before a forced exit).
  void run_exit_handlers();
  void dispatch_window_event(Window& window, WindowEvent& event);
  void window_created(Window& window);

 private:
  std::vector<std::function<void()>> exit_;
  std::vector<WindowEventHandler> events_;
  std::vector<std::function<void(Window&)>> created_;
  bool exit_ran_ = false;
};

// The application's windows by label.
template <class W>
class WindowRegistry {
 public:
  // Labels are unique: a second window under one is refused before anything is built.
  Result<void> check_free(std::string_view label) const {
    if (windows_.contains(label)) return fail("a window with label `" + std::string(label) + "` already exists");
    return {};
  }
  void add(std::shared_ptr<W> window) {
    auto label = window->label();
    windows_.emplace(std::move(label), std::move(window));
  }
  std::shared_ptr<W> find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  void clear() { windows_.clear(); }
  template <class F>
  void each(F&& fn) const {
    for (const auto& [label, window] : windows_) fn(*window);
  }
  template <class P>
  bool any(P&& pred) const {
    for (const auto& [label, window] : windows_)
      if (pred(*window)) return true;
    return false;
  }

 private:
  std::map<std::string, std::shared_ptr<W>, std::less<>> windows_;
};

// The local origin's answer for `path`: the asset the handler gives, or a plain-text
// 404 naming the path. A handler that throws gives the 404 too.
struct AssetResponse {
  int status = 200;
  std::string_view reason;  // "OK" or "Not Found"
  std::string mime_type;
  std::vector<std::uint8_t> body;
};
AssetResponse answer_asset(const AssetHandler& handler, std::string_view path);

// Addresses a web page may be: what a server may redirect the top document to, and what
// a frame may show without the policy handing it out.
bool is_web_url(std::string_view url);

}  // namespace corvella::platform
