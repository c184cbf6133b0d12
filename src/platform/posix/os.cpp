// OS services that are plain POSIX: the executable, the environment, starting a program
// and replacing the executable file. The desktop's own (URL handlers, XDG folders) are
// the backend's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/os.hpp"
#include "platform/posix/unique_fd.hpp"

namespace corvella::platform {

using posix::UniqueFd;

void attach_parent_console() {}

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
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  UniqueFd report_in(ends[0]);
  UniqueFd report_out(ends[1]);
  const pid_t pid = fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on, and no destructor runs. Descriptors the
    // shell holds (the single-instance lock among them) must not outlive it in the child.
    int report = report_out.get();
    close(report_in.get());
    if (report != 3) {
      dup3(report, 3, O_CLOEXEC);
      report = 3;
    }
    close_range(4, ~0U, 0);
    execv(argv[0], argv.data());
    const int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
  }
  report_out.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report_in.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  report_in.reset();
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

  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(source.string() + ": " + std::strerror(errno));
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!out) return fail(temp.string() + ": " + std::strerror(errno));
  auto abandon = [&](const std::string& what, int err) -> Result<void> {
    out.reset();
    unlink(temp.c_str());
    return fail(what + ": " + std::strerror(err));
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(source.string(), errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return abandon(temp.string(), errno);
      }
      done += w;
    }
  }
  in.reset();
  // NOTE: the mode is set explicitly: the umask may have narrowed it at open.
  if (fchmod(out.get(), 0755) != 0) return abandon(temp.string(), errno);
  if (fsync(out.get()) != 0) return abandon(temp.string(), errno);
  // The close is checked: a failed write may be reported only here.
  if (close(out.release()) != 0) {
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
  if (UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) fsync(dir.get());
  return {};
}

Result<void> launch_installer(const std::filesystem::path&, const std::string&) {
  return fail("installers are started only on Windows");
}

}  // namespace corvella::platform
