#include "lib/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "bridge/notification.hpp"
#include "bridge/opener.hpp"
#include "bridge/window_service.hpp"
#include "lib/updater.hpp"
#include "platform/local_origin.hpp"
#include "platform/notifications.hpp"
#include "platform/runtime.hpp"
#include "platform/single_instance.hpp"
#include "platform/thread.hpp"
#include "shell/app_links.hpp"
#include "shell/app_menu.hpp"
#include "shell/lifecycle.hpp"
#include "shell/main_window.hpp"
#include "shell/quick_add.hpp"
#include "shell/recovery.hpp"
#include "shell/tray.hpp"
#include "support/z85.hpp"
#include "update/settings.hpp"

namespace corvella::lib {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

RegisteredServices& registered_services() {
  static RegisteredServices services;
  return services;
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

std::vector<ServiceRegistration> service_registrations() {
  return {
      {"single-instance",
       [](const shell::AppHandle& h) -> Result<void> {
         auto claim = state::start_single_instance(
             h.config().identifier(),
             [h](const std::vector<std::string>& args, const std::string& cwd,
                 const platform::LaunchActivation& activation) {
               shell::handle_second_launch(h, args, cwd, activation);
             },
             // The session is ending: a clean exit, so the window state is saved.
             [h] {
               h.platform().cleanup_before_exit();
               shell::end_process_now(0);
             },
             // An installer asks the running copy to quit before it replaces the files:
             // the same quit as the tray's and the menu's.
             [h] { shell::quit_application(h, 0); });
         if (claim.role == platform::InstanceClaim::Role::Forwarded) {
           // The running copy has the hand-over: this launch ends before any window,
           // tray icon or other service of its own exists.
           h.platform().cleanup_before_exit();
           shell::end_process_now(0);
         }
         registered_services().single_instance = std::move(claim.guard);
         return {};
       }},
      {"updater",
       [](const shell::AppHandle& h) -> Result<void> {
         // Invalid settings stop the start-up here, before any window exists.
         auto service = update::register_update_service(h.config());
         if (!service) return std::unexpected(service.error());
         h.router->add_service(make_updater_bridge(h, *service));
         registered_services().updater = std::move(*service);
         return {};
       }},
      {"notification",
       [](const shell::AppHandle& h) -> Result<void> {
         h.router->add_service(bridge::make_notification_service(h.config()));
         // A click on a notification brings the window back, as the tray's "Open Corvella"
         // does. The backend calls from its own thread; window work belongs to the loop.
         platform::set_toast_activation_handler([h] { h.platform().post([h] { shell::show_main_window(h); }); });
         return {};
       }},
      {"opener",
       [](const shell::AppHandle& h) -> Result<void> {
         h.router->add_service(bridge::make_opener_service(h.config().permissions()));
         return {};
       }},
      {"window-state",
       [](const shell::AppHandle& h) -> Result<void> {
         registered_services().window_state = state::WindowStateService::start(h.platform(), h.config().identifier());
         return {};
       }},
  };
}

Result<config::Context> create_context_on_thread() {
  Result<config::Context> built = fail("context was not built");
  auto ran = platform::run_on_thread(kContextStack, "gen-context", [&built] {
    try {
      built = config::Context::build(config::embedded_assets());
    } catch (const std::exception& e) {
      built = fail(e.what());
    }
  });
  if (!ran) return std::unexpected(ran.error());
  if (!built) return fail("failed to build the compiled-in context: " + built.error().message);
  return built;
}

namespace {

[[noreturn]] void setup_failed(const Error& error) {
  fatal("Failed to setup app: error encountered during setup hook: " + error.message);
}

// What follows the main window: the update check, the menu, the tray and the shortcut.
Result<void> setup_after_window(const shell::AppHandle& handle) {
  // Spawned, never awaited: the check runs alongside the menu and the tray.
  if (const auto& updater = registered_services().updater) spawn_startup_update(handle, *updater);
  auto menu = shell::build_app_menu(handle);
  if (!menu) return std::unexpected(menu.error());
  if (auto set = handle.platform().set_menu(std::move(*menu),
                                            [handle](std::string_view id) { shell::handle_app_menu(handle, id); });
      !set)
    return set;
  if (auto tray = shell::build_tray(handle); !tray) return tray;
  // Without the shortcut the shell still does everything else: it is logged, not fatal.
  shell::bind_quick_add_shortcut(handle, [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  return {};
}

}  // namespace

Result<void> setup_shell(const shell::AppHandle& handle) {
  // Read by the first copy only: a second launch has ended before this step.
  if (handle.settings) handle.settings->load();
  auto window = shell::create_main_window(handle);
  if (!window) return std::unexpected(window.error());
  // A link this launch was started with opens once the app has loaded.
  shell::open_link_from_arguments(handle, platform::process_arguments());
  // Restored once while it was created; again now that creation has finished.
  if (auto& state = registered_services().window_state) (void)state->restore_window(**window);
  // The rest waits for the page's first load to start: before it, it held the window's
  // first frame and the load behind that frame (the tray alone talks to the session bus).
  // Run at once, its failure is this step's; run later, it ends the start-up the same way.
  struct Outcome {
    bool in_step = true;
    Result<void> result;
  };
  auto outcome = std::make_shared<Outcome>();
  (*window)->after_first_load_started([handle, outcome] {
    auto done = setup_after_window(handle);
    if (outcome->in_step) outcome->result = std::move(done);
    else if (!done) setup_failed(done.error());
  });
  outcome->in_step = false;
  return outcome->result;
}

int run_with(Builder builder, const PlatformFactory& make_platform) {
  auto context = create_context_on_thread();
  if (!context) fatal(context.error().message);
  // The context lives for the rest of the process.
  static std::optional<config::Context> context_slot;
  context_slot.emplace(std::move(*context));
  const config::Context& ctx = *context_slot;

  platform::AppOptions options;
  options.identifier = ctx.identifier();
  options.local_scheme = std::string(platform::local_origin().scheme);
  options.assets = [&ctx](std::string_view path) { return shell::serve_local_asset(ctx, path); };
  options.theme = shell::kMainTheme;
  std::unique_ptr<platform::Application> app = make_platform(std::move(options));

  // The page bridge: one invoke key per launch, made before any page exists.
  static std::optional<bridge::Router> router;
  router.emplace(
      ctx.permissions(), support::random_invoke_key(), platform::local_origin(),
      [](std::function<void()> task) { platform::Runtime::spawn(std::move(task)); },
      [app = app.get()](std::function<void()> task) { app->post(std::move(task)); });
  auto resources = std::make_shared<bridge::ResourceTable>();
  router->add_service(bridge::make_window_service(*app));
  router->add_service(bridge::make_app_service(ctx));
  router->add_service(bridge::make_resources_service(resources));
  // The settings file's place is known now; it is read in the setup step.
  std::shared_ptr<state::UserSettingsStore> settings;
  if (auto file = state::user_settings_path(ctx.identifier()))
    settings = std::make_shared<state::UserSettingsStore>(std::move(*file));
  else settings = std::make_shared<state::UserSettingsStore>(std::filesystem::path());
  const shell::AppHandle handle{app.get(),
                                &ctx,
                                &*router,
                                resources,
                                std::move(settings),
                                std::make_shared<shell::RecoveryPolicy>(ctx.hosts()),
                                std::make_shared<shell::PendingLink>()};

  for (auto& handler : builder.window_event_handlers)
    app->add_window_event_handler([handle, handler = std::move(handler)](
                                      platform::Window& w, platform::WindowEvent& e) { handler(handle, w, e); });
  for (const auto& service : builder.services) {
    if (!service.start) continue;
    if (auto started = service.start(handle); !started)
      fatal("error while running Corvella desktop: " + started.error().message);
  }
  auto setup = std::move(builder.setup);
  const int code = app->run([handle, setup] {
    if (!setup) return;
    if (auto done = setup(handle); !done) setup_failed(done.error());
  });
  // The state was saved as the loop ended; only now may the next launch become the first.
  registered_services().single_instance.reset();
  return code;
}

int run() {
  Builder builder;
  builder.services = service_registrations();
  builder.setup = &setup_shell;
  builder.window_event_handlers.push_back(&shell::handle_window_event);
  const int code = run_with(std::move(builder), &platform::make_application);
  restart_if_requested(code);
  return code;
}

}  // namespace corvella::lib
