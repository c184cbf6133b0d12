#include "bridge/window_service.hpp"

#include <array>

namespace corvella::bridge {
namespace {

using nlohmann::json;
using platform::Window;

json to_json(const platform::PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(const platform::PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
json to_json(const platform::Monitor& m) {
  return {
      {"name", m.name}, {"size", to_json(m.size)}, {"position", to_json(m.position)}, {"scaleFactor", m.scale_factor}};
}
json to_json(const std::optional<platform::Monitor>& m) { return m ? to_json(*m) : json(nullptr); }
json to_json(const std::vector<platform::Monitor>& list) {
  json out = json::array();
  for (const auto& m : list) out.push_back(to_json(m));
  return out;
}
json to_json(platform::Theme t) { return t == platform::Theme::Dark ? "dark" : "light"; }
json to_json(bool b) { return b; }
json to_json(double d) { return d; }
json to_json(const std::string& s) { return s; }

// Lifts a window query or request into a JSON result.
template <class T>
Result<json> lift(Result<T> r) {
  // The error passes through untouched, so its message is what `settle` rejects with.
  if (!r) return std::unexpected(r.error());
  // A void result has no value to dereference, hence the compile-time branch. For other types the
  // matching `to_json` overload must be declared above this template: the platform types live in
  // another namespace, so argument-dependent lookup would not find a later one here.
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else {
    return to_json(*r);
  }
}

using WindowOp = Result<json> (*)(Window&, const json& args);

// Integers pass as well and are widened, so 3 gives 3.0, while the string "3" is refused.
// Arguments that are not an object have no members to find and are reported as a missing field.
Result<double> number_arg(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end()) return fail(std::string("missing field `") + name + "`");
  if (!it->is_number()) return fail(std::string("invalid type for `") + name + "`, expected a number");
  return it->get<double>();
}

Result<json> set_badge_count(Window& w, const json& args) {
  auto it = args.find("value");
  // Leaving `value` out and sending null mean the same thing: the window receives no count, which
  // differs from a count of 0.
  if (it == args.end() || it->is_null()) return lift(w.set_badge_count(std::nullopt));
  // The test is on the JSON type, not the numeric value: 3 is accepted, 3.0 is refused.
  if (!it->is_number_integer()) return fail("invalid type for `value`, expected an integer or null");
  return lift(w.set_badge_count(it->get<std::int64_t>()));
}

// `x` is checked before `y`, so when both are bad the page hears only about `x`.
Result<json> monitor_from_point(Window& w, const json& args) {
  auto x = number_arg(args, "x");
  if (!x) return std::unexpected(x.error());
  auto y = number_arg(args, "y");
  if (!y) return std::unexpected(y.error());
  return lift(w.monitor_from_point(*x, *y));
}

struct NamedOp {
  std::string_view name;
  // A plain function pointer, which lets the table be constexpr; its lambdas therefore cannot
  // capture anything.
  WindowOp op;
};

// Every window operation the permission table grants. Operations that only mean
// something on mobile platforms answer with null.
constexpr std::array kWindowOps{
    NamedOp{"minimize", [](Window& w, const json&) { return lift(w.minimize()); }},
    NamedOp{"maximize", [](Window& w, const json&) { return lift(w.maximize()); }},
    NamedOp{"unmaximize", [](Window& w, const json&) { return lift(w.unmaximize()); }},
    NamedOp{"toggle_maximize", [](Window& w, const json&) { return lift(w.toggle_maximize()); }},
    NamedOp{"internal_toggle_maximize",
            [](Window& w, const json&) {
              // Only a definite "not resizable" stops the toggle, and it still answers null as a
              // success. If the query itself fails, the toggle goes ahead and its own result is
              // reported.
              auto resizable = w.is_resizable();
              if (resizable && !*resizable) return Result<json>(json(nullptr));
              return lift(w.toggle_maximize());
            }},
    NamedOp{"is_maximized", [](Window& w, const json&) { return lift(w.is_maximized()); }},
    NamedOp{"close",
            [](Window& w, const json&) {
              // The request yields no result to pass on, so null says that closing was asked for,
              // not that the window has closed.
              w.request_close();
              return Result<json>(json(nullptr));
            }},
    NamedOp{"start_dragging", [](Window& w, const json&) { return lift(w.start_dragging()); }},
    NamedOp{"set_badge_count", &set_badge_count},
    NamedOp{"hide", [](Window& w, const json&) { return lift(w.hide()); }},
    NamedOp{"show", [](Window& w, const json&) { return lift(w.show()); }},
    NamedOp{"unminimize", [](Window& w, const json&) { return lift(w.unminimize()); }},
    NamedOp{"set_focus", [](Window& w, const json&) { return lift(w.set_focus()); }},
    NamedOp{"is_minimized", [](Window& w, const json&) { return lift(w.is_minimized()); }},
    NamedOp{"is_visible", [](Window& w, const json&) { return lift(w.is_visible()); }},
    NamedOp{"is_focused", [](Window& w, const json&) { return lift(w.is_focused()); }},
    NamedOp{"is_fullscreen", [](Window& w, const json&) { return lift(w.is_fullscreen()); }},
    NamedOp{"is_decorated", [](Window& w, const json&) { return lift(w.is_decorated()); }},
    NamedOp{"is_resizable", [](Window& w, const json&) { return lift(w.is_resizable()); }},
    NamedOp{"is_always_on_top", [](Window& w, const json&) { return lift(w.is_always_on_top()); }},
    NamedOp{"is_enabled", [](Window& w, const json&) { return lift(w.is_enabled()); }},
    NamedOp{"is_closable", [](Window&, const json&) { return Result<json>(true); }},
    NamedOp{"is_maximizable", [](Window& w, const json&) { return lift(w.is_resizable()); }},
    NamedOp{"is_minimizable", [](Window&, const json&) { return Result<json>(true); }},
    NamedOp{"title", [](Window& w, const json&) { return lift(w.title()); }},
    NamedOp{"theme", [](Window& w, const json&) { return lift(w.theme()); }},
    NamedOp{"scale_factor", [](Window& w, const json&) { return lift(w.scale_factor()); }},
    NamedOp{"inner_position", [](Window& w, const json&) { return lift(w.inner_position()); }},
    NamedOp{"outer_position", [](Window& w, const json&) { return lift(w.outer_position()); }},
    NamedOp{"inner_size", [](Window& w, const json&) { return lift(w.inner_size()); }},
    NamedOp{"outer_size", [](Window& w, const json&) { return lift(w.outer_size()); }},
    NamedOp{"current_monitor", [](Window& w, const json&) { return lift(w.current_monitor()); }},
    NamedOp{"primary_monitor", [](Window& w, const json&) { return lift(w.primary_monitor()); }},
    NamedOp{"available_monitors", [](Window& w, const json&) { return lift(w.available_monitors()); }},
    NamedOp{"monitor_from_point", &monitor_from_point},
    NamedOp{"cursor_position", [](Window& w, const json&) { return lift(w.cursor_position()); }},
    NamedOp{"activity_name", [](Window&, const json&) { return Result<json>(json(nullptr)); }},
    NamedOp{"scene_identifier", [](Window&, const json&) { return Result<json>(json(nullptr)); }},
};

// Operations that act on the calling window whatever `label` says.
bool uses_calling_window(std::string_view name) { return name == "internal_toggle_maximize"; }

struct BundleMarker {
  std::string_view suffix;
  std::string_view name;
};
constexpr std::array kBundleMarkers{
    BundleMarker{"NSS", "nsis"}, BundleMarker{"MSI", "msi"},      BundleMarker{"DEB", "deb"},
    BundleMarker{"RPM", "rpm"},  BundleMarker{"APP", "appimage"},
};

}  // namespace

std::shared_ptr<Service> make_window_service(platform::Application& app) {
  auto service = std::make_shared<TableService>("window", /*on_loop=*/true);
  // Handlers copy this pointer; capturing the parameter's address by value keeps them usable after
  // this function returns.
  platform::Application* a = &app;
  service->add("get_all_windows", [a](const Call& call) {
    json labels = json::array();
    // The answer is either ["main"] or [], depending on whether that window exists at the time of
    // the call.
    if (a->window("main")) labels.push_back("main");
    call.resolve(labels);
  });
  // `add` keeps the first operation under a name, so a table entry that repeats a name would be
  // silently ignored.
  for (const auto& entry : kWindowOps) {
    const WindowOp op = entry.op;
    const bool calling = uses_calling_window(entry.name);
    service->add(std::string(entry.name), [a, op, calling](const Call& call) {
      // Starts from the caller's own window; a string `label` replaces it. From "main",
      // {"label":"other"} targets "other", while {"label":5} or no label stays on "main".
      std::string label = call.window_label();
      if (!calling) {
        auto it = call.args().find("label");
        if (it != call.args().end() && it->is_string()) label = it->get<std::string>();
      }
      // Looked up on each call, since a window may come or go after registration.
      auto window = a->window(label);
      if (!window) {
        call.reject("window not found");
        return;
      }
      call.settle(op(*window, call.args()));
    });
  }
  return service;
}

std::optional<std::string> bundle_name_from_marker(std::string_view marker) {
  // Length is tested before the ending: a 27-character marker ending in "DEB" gives "deb", but a
  // 26-character one with the same ending gives nothing.
  if (marker.size() != 27) return std::nullopt;
  for (const auto& m : kBundleMarkers)
    if (marker.ends_with(m.suffix)) return std::string(m.name);
  return std::nullopt;
}

std::shared_ptr<Service> make_app_service(const config::Context& context) {
  // Without the loop flag these operations run on the asynchronous runtime, so the context is read
  // away from the loop thread.
  auto service = std::make_shared<TableService>("app");
  const config::Context* c = &context;
  service->add("name", [c](const Call& call) { call.resolve(c->product_name()); });
  service->add("version", [c](const Call& call) { call.resolve(c->version()); });
  service->add("identifier", [c](const Call& call) { call.resolve(c->identifier()); });
  service->add("shell_version", [c](const Call& call) { call.resolve(c->version()); });
  service->add("bundle_type", [](const Call& call) {
    // An unrecognised marker resolves to null and does not reject.
    auto name = bundle_name_from_marker(config::bundle_type_marker());
    call.resolve(name ? json(*name) : json(nullptr));
  });
  service->add("supports_multiple_windows", [](const Call& call) { call.resolve(false); });
  // Both listener operations keep no state here; they answer null so that the page's promise
  // settles.
  service->add("register_listener", [](const Call& call) { call.resolve(nullptr); });
  service->add("remove_listener", [](const Call& call) { call.resolve(nullptr); });
  return service;
}

}  // namespace corvella::bridge
