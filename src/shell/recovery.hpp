#pragma once
// Recovery of the main window's page when an engine process behind it fails: when to
// load again, what to load, and the guard that stops a crash loop. Both backends only
// report what happened and carry out the decision. Loop thread only.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/context.hpp"
#include "platform/window.hpp"

namespace corvella::shell {

struct AppHandle;

class RecoveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // At most this many automatic loads within the guard's window; past that the window
  // shows the error view and waits for the user.
  static constexpr int kMaxAutomaticLoads = 3;
  static constexpr std::chrono::seconds kGuardWindow{60};
  // A page process that has not answered for this long is ended and recovered.
  static constexpr std::chrono::seconds kUnresponsiveLimit{15};
  // The error view's text once the guard has given up.
  static constexpr std::string_view kStoppedMessage = "The page stopped unexpectedly several times in a row.";

  struct Decision {
    platform::Recovery::Action action = platform::Recovery::Action::Ignore;
    std::string url;       // what to load
    bool gave_up = false;  // the guard stopped the automatic loads: `url` is the error view
  };

  explicit RecoveryPolicy(config::Hosts hosts, Now now = &Clock::now);

  // A process behind the page failed. Ignorable kinds change nothing; the others leave the
  // window without a live page until the next commit.
  Decision on_process_failed(platform::ProcessFailure failure);

  // The top document committed `url`: the page lives again.
  void on_committed(std::string_view url);
  // The top document finished loading `url`: a script held for the app while no page
  // lived is due now, if this is the app.
  std::optional<std::string> on_finished(std::string_view url);

  // False from a failure until the next commit: script cannot run in the window then.
  bool page_alive() const { return alive_; }
  // What a fresh load shows: the last committed page if it was the app, else the loader.
  std::string fresh_load_url() const;
  // Keeps `script` (the latest one only) for the app's next finished load; dropped if the
  // guard gives up.
  void hold_for_app(std::string script) { held_script_ = std::move(script); }

  // Whether `url` is a page of the app (a web page the navigation policy keeps).
  bool is_app_url(std::string_view url) const;

 private:
  config::Hosts hosts_;
  Now now_;
  std::deque<Clock::time_point> loads_;  // automatic loads within the guard's window
  std::string last_committed_;
  bool alive_ = true;
  std::optional<std::string> held_script_;
};

// The main window's recovery: asks the policy, and for a load gives the page a fresh
// invoke key (the dead page's calls and handles are dropped with the old one).
platform::Recovery recover_main_window(const AppHandle& handle, platform::ProcessFailure failure);

// The main window's top document committed or finished a load (a finished app page
// also opens a link a launch brought).
void main_page_loaded(const AppHandle& handle, platform::PageLoad load, std::string_view url);

// View > Reload, Ctrl+R: the reload script in a live page; with no live page a fresh load
// of what the window was showing.
void reload_main_webview(const AppHandle& handle);

// A quick-create script: run in a live page, or held for the app's page once it is back.
void quick_create_in_main_webview(const AppHandle& handle, std::string_view script);

}  // namespace corvella::shell
