/*
 * Connects the platform layer to the hand-over format and the window-state cache. A launch packs
 * its directory, arguments and activation into a payload while claiming the instance, and the
 * running copy unpacks it in receive_hand_over. WindowStateService reads the state file once at
 * start, lets the cache follow windows through application callbacks, and writes the file back
 * through save.
 */
#include "state/services.hpp"

#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvella::state {

void receive_hand_over(std::uint32_t marker, std::string_view data, const Activation& activation) {
  if (marker != kHandOverMarker) return;
  const HandOver h = parse_payload(data);
  // An empty callback is allowed: the hand-over is then dropped.
  if (activation) activation(h.args, h.cwd, h.activation);
}

std::string launch_payload() {
  std::string cwd = platform::current_directory();
  if (!is_valid_utf8(cwd)) cwd.clear();
  platform::LaunchActivation activation;
  // An unset variable becomes an empty string, which build_payload leaves out.
  activation.xdg_activation_token = platform::environment_variable("XDG_ACTIVATION_TOKEN").value_or("");
  activation.startup_id = platform::environment_variable("DESKTOP_STARTUP_ID").value_or("");
  return build_payload(cwd, platform::process_arguments(), activation);
}

platform::InstanceClaim start_single_instance(std::string_view identifier, Activation activation,
                                              platform::SessionEndHandler on_session_end,
                                              platform::QuitRequestHandler on_quit_request) {
  // The payload is built on each launch, because only the claim tells whether another copy is
  // there to receive it.
  return platform::claim_single_instance(
      instance_names(identifier), kHandOverMarker, launch_payload(),
      [activation = std::move(activation)](std::uint32_t marker, std::string_view data) {
        receive_hand_over(marker, data, activation);
      },
      std::move(on_session_end), std::move(on_quit_request));
}

Result<std::filesystem::path> state_file_path(std::string_view identifier) {
  auto root = platform::app_config_root();
  if (!root) return std::unexpected(root.error());
  return *root / std::string(identifier) / std::string(kStateFileName);
}

RecordMap load_window_states(const std::filesystem::path& file) {
  // A regular file of a sane size only: a link to a device, a FIFO or a huge file is
  // treated as no file at all, and the start never blocks or grows on it.
  auto text = platform::read_regular_file(file, kMaxStateFileBytes);
  if (!text) return {};
  return parse_state_file(*text).value_or(RecordMap{});
}

WindowStateService::WindowStateService(platform::Application& app, std::string identifier, RecordMap records)
    : app_(app), identifier_(std::move(identifier)), cache_(std::move(records)) {}

std::shared_ptr<WindowStateService> WindowStateService::start(platform::Application& app, std::string_view identifier) {
  RecordMap records;
  if (auto file = state_file_path(identifier)) records = load_window_states(*file);
  auto service = std::make_shared<WindowStateService>(app, std::string(identifier), std::move(records));
  // The callbacks below hold this bare pointer, so the caller has to keep the returned service for
  // as long as the application can call them.
  WindowStateService* self = service.get();
  app.on_window_created([self](platform::Window& window) {
    (void)self->cache_.restore_window(window);
    // Tracking follows the restore, which looks for a saved record first; a record already there
    // is kept.
    self->cache_.track_window(window);
  });
  app.add_window_event_handler(
      [self](platform::Window& window, platform::WindowEvent& event) { self->cache_.on_window_event(window, event); });
  // Failures at exit are dropped: the next start behaves as a first start.
  app.on_exit([self] { (void)self->save(); });
  return service;
}

Result<void> WindowStateService::save(std::uint32_t flags) {
  auto file = state_file_path(identifier_);
  if (!file) return std::unexpected(file.error());
  // The text is complete before the disk is touched, so a failed window query leaves the previous
  // file as it was.
  auto text = cache_.snapshot(
      [this](std::string_view label) -> platform::Window* {
        auto w = app_.window(label);
        return w.get();  // the application keeps its windows for the whole run
      },
      flags);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return fail(ec.message());
  return platform::replace_file(*file, *text);
}

}  // namespace corvella::state
