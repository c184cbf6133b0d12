/*
 * Backs the platform layer's free functions with in-process state, so code under test runs without
 * touching a desktop, a browser or another process. Calls leave entries in the shared log, hand
 * back preset values or fail with a preset text. The state sits in function-local statics behind
 * the FakeOs accessors, so it lasts for the whole process and carries over between tests until
 * something resets it. Toasts and the spawn thread id are read and written under mutexes, while
 * accessors that return plain references rely on the test to set values before other threads read
 * them.
 */
#include "fake_platform.hpp"

#include <mutex>

namespace corvella {
namespace testing {

namespace {
std::mutex g_spawn_mutex;
// Holds the default id, which matches no running thread, until spawn_process runs for the first
// time.
std::thread::id g_spawn_thread;
}  // namespace

std::thread::id FakeOs::last_spawn_thread() {
  std::lock_guard lock(g_spawn_mutex);
  return g_spawn_thread;
}

FakeLog& FakeOs::log() {
  static FakeLog log;
  return log;
}

std::string& FakeOs::open_error() {
  static std::string text;
  return text;
}

namespace {
struct ToastLog {
  std::mutex mutex;
  std::vector<platform::Toast> toasts;
  std::function<void()> activation;
  bool full = false;  // the queue refuses every toast
};
ToastLog& toast_log() {
  static ToastLog log;
  return log;
}
}  // namespace

std::vector<platform::Toast> FakeOs::toasts() {
  std::lock_guard lock(toast_log().mutex);
  return toast_log().toasts;
}

// Drops the recorded toasts only; the queue-full flag and the activation handler stay as they
// were.
void FakeOs::clear_toasts() {
  std::lock_guard lock(toast_log().mutex);
  toast_log().toasts.clear();
}

void FakeOs::set_toast_queue_full(bool full) {
  std::lock_guard lock(toast_log().mutex);
  toast_log().full = full;
}

std::string& FakeOs::identity_error() {
  static std::string text;
  return text;
}

// Returns a copy, so the caller runs the handler after the lock is released and the handler may
// itself show a toast without deadlock.
std::function<void()> FakeOs::toast_activation() {
  std::lock_guard lock(toast_log().mutex);
  return toast_log().activation;
}

std::filesystem::path& FakeOs::config_root() {
  static std::filesystem::path root;
  return root;
}

platform::InstanceClaim::Role& FakeOs::instance_role() {
  static platform::InstanceClaim::Role role = platform::InstanceClaim::Role::First;
  return role;
}

std::string& FakeOs::cwd() {
  static std::string cwd = "/home/user";
  return cwd;
}

std::map<std::string, std::string>& FakeOs::environment() {
  static std::map<std::string, std::string> env;
  return env;
}

std::vector<std::string>& FakeOs::args() {
  static std::vector<std::string> args{"/usr/bin/corvella-desktop"};
  return args;
}

platform::HandOverReceiver& FakeOs::receiver() {
  static platform::HandOverReceiver receiver;
  return receiver;
}

}  // namespace testing

namespace platform {

Result<void> open_url(std::string_view url) {
  testing::FakeOs::log().add("open_url:" + std::string(url));
  // The entry is logged before this check, so a refused open still shows up in the log.
  if (!testing::FakeOs::open_error().empty()) return fail(testing::FakeOs::open_error());
  return {};
}

void attach_parent_console() {}

Result<std::filesystem::path> app_config_root() {
  if (!testing::FakeOs::config_root().empty()) return testing::FakeOs::config_root();
  return std::filesystem::temp_directory_path() / "corvella-fake-config";
}

InstanceClaim claim_single_instance(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                                    HandOverReceiver receiver, SessionEndHandler, QuitRequestHandler) {
  std::string text(payload);
  // The payload may hold NUL separators: "a", NUL, "b" is logged as "a$b".
  for (auto& c : text)
    if (c == '\0') c = '$';  // keep the log printable
  testing::FakeOs::log().add("claim:" + names.mutex + ":" + std::to_string(marker) + ":" + text);
  // The receiver is kept whatever role the claim gets, so a test can play a later launch by
  // calling it.
  testing::FakeOs::receiver() = std::move(receiver);
  InstanceClaim claim;
  claim.role = testing::FakeOs::instance_role();
  if (claim.role == InstanceClaim::Role::First) claim.guard = std::make_unique<InstanceGuard>();
  return claim;
}

std::string current_directory() { return testing::FakeOs::cwd(); }
std::vector<std::string> process_arguments() { return testing::FakeOs::args(); }

std::unique_ptr<Application> make_application(AppOptions) { return std::make_unique<testing::FakeApplication>(); }

Result<std::filesystem::path> executable_path() { return std::filesystem::path("/usr/bin/corvella-desktop"); }

bool show_toast(Toast toast) {
  auto& log = testing::toast_log();
  std::lock_guard lock(log.mutex);
  // A refused toast leaves no trace in the list.
  if (log.full) return false;
  log.toasts.push_back(std::move(toast));
  return true;
}

Result<std::string> toast_identity(std::string_view identifier) {
  if (!testing::FakeOs::identity_error().empty()) return fail(testing::FakeOs::identity_error());
  return std::string(identifier);
}

void set_toast_activation_handler(std::function<void()> handler) {
  auto& log = testing::toast_log();
  std::lock_guard lock(log.mutex);
  log.activation = std::move(handler);
}

std::string_view os_name() { return "linux"; }
std::optional<std::string> environment_variable(const char* name) {
  const auto& env = testing::FakeOs::environment();
  auto it = env.find(name);
  // A variable set to an empty string comes back as a present, empty value, distinct from one that
  // is not set.
  return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
}

Result<void> spawn_process(const std::filesystem::path& program, const std::vector<std::string>&) {
  {
    // The inner scope releases this mutex before the log takes its own. The id is stored first, so
    // whoever sees the spawn entry can already read it.
    std::lock_guard lock(testing::g_spawn_mutex);
    testing::g_spawn_thread = std::this_thread::get_id();
  }
  testing::FakeOs::log().add("spawn:" + program.string());
  return {};
}

Result<void> replace_executable(const std::filesystem::path&, const std::filesystem::path& target) {
  testing::FakeOs::log().add("replace:" + target.string());
  return {};
}

Result<void> launch_installer(const std::filesystem::path&, const std::string&) {
  return fail("the fake platform starts no installers");
}

}  // namespace platform
}  // namespace corvella
