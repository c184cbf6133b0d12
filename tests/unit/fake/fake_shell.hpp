#pragma once
// The shipped compiled-in context and a fake shell around it, for the shell's unit tests.
#include <stdexcept>
#include <string>

#include "bridge/opener.hpp"
#include "config/context.hpp"
#include "fake_platform.hpp"
#include "shell/app_handle.hpp"

namespace corvella::testing {

// The context exactly as the executable builds it, made once per test binary.
inline const config::Context& shipped_context() {
  static const config::Context c = [] {
    auto built = config::Context::build(config::embedded_assets());
    if (!built) throw std::runtime_error(built.error().message);
    return std::move(*built);
  }();
  return c;
}

// A fake window shell with (by default) the main window, and the handle the shell's
// handlers take. The logs start empty.
struct FakeShell {
  FakeApplication app;
  shell::AppHandle handle{&app, &shipped_context()};
  explicit FakeShell(bool with_main = true) {
    if (with_main) {
      platform::WindowOptions o;
      o.label = "main";
      (void)app.create_window(o);
    }
    app.log.clear();
    FakeOs::log().clear();
    FakeOs::open_error().clear();
    bridge::reset_hand_out_limit();  // each fake shell is a fresh process
  }
  FakeWindow& main() { return *app.windows.at("main"); }
};

}  // namespace corvella::testing
