// Linux OS services: the user's URL handlers through GIO, XDG folders.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/os.hpp"

namespace corvella::platform {

Result<void> open_url(std::string_view url) {
  // GIO looks up the default handler from the user's desktop entries and mimeapps.list,
  // then spawns it without waiting.
  gtk::GErrorOut err;
  const std::string text(url);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, err.out())) return fail(err.message());
  return {};
}

void attach_parent_console() {}

Result<std::filesystem::path> app_config_root() {
  const char* dir = g_get_user_config_dir();  // honours $XDG_CONFIG_HOME, else ~/.config
  if (!dir || !*dir) return fail("no configuration folder for this user");
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

std::string_view os_name() { return "linux"; }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<void> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A pipe with close-on-exec tells the parent whether exec worked.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return fail(std::string("fork: ") + std::strerror(err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Descriptors the shell holds
    // (the single-instance lock among them) must not outlive it in the child.
    close(report[0]);
    if (report[1] != 3) {
      dup3(report[1], 3, O_CLOEXEC);
      report[1] = 3;
    }
    close_range(4, ~0U, 0);
    execv(argv[0], argv.data());
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    waitpid(pid, nullptr, 0);
    return fail(program.string() + ": " + std::strerror(child_errno));
  }
  return {};
}

Result<void> replace_executable(const std::filesystem::path& source, const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kAlphabet[rd() % kAlphabet.size()];
  const std::filesystem::path temp = folder / ("." + target.filename().string() + ".update-" + suffix);

  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(source.string() + ": " + std::strerror(errno));
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0) {
    const int err = errno;
    close(in);
    return fail(temp.string() + ": " + std::strerror(err));
  }
  auto abandon = [&](const std::string& what, int err) -> Result<void> {
    close(out);
    unlink(temp.c_str());
    return fail(what + ": " + std::strerror(err));
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(in);
      return abandon(source.string(), err);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        close(in);
        return abandon(temp.string(), err);
      }
      done += w;
    }
  }
  close(in);
  // NOTE: the mode is set explicitly: the umask may have narrowed it at open.
  if (fchmod(out, 0755) != 0) return abandon(temp.string(), errno);
  if (fsync(out) != 0) return abandon(temp.string(), errno);
  if (close(out) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return fail(temp.string() + ": " + std::strerror(err));
  }
  // Replacing a running executable is fine on Linux: the old inode lives on
  // until the process ends. Writing into it would fail with ETXTBSY.
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return fail(target.string() + ": " + std::strerror(err));
  }
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

Result<void> launch_installer(const std::filesystem::path&, const std::string&) {
  return fail("installers are started only on Windows");
}

}  // namespace corvella::platform
