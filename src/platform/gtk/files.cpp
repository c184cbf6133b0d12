// Crash-safe replacement of a file on POSIX: temporary file in the same folder, fsync,
// rename over the target, fsync of the folder so the rename itself is on disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.hpp"

namespace corvella::platform {
namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_error("cannot create a temporary file in " + folder.string()));
  auto abandon = [&](const std::string& what) {
    const auto error = system_error(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error);
  };
  // mkostemp makes the file 0600; state files are the user's own.
  if (!write_all(fd, bytes)) return abandon("cannot write " + temp);
  if (::fsync(fd) != 0) return abandon("cannot flush " + temp);
  if (::close(fd) != 0) {
    const auto error = system_error("cannot close " + temp);
    ::unlink(temp.c_str());
    return fail(error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const auto error = system_error("cannot replace " + target.string());
    ::unlink(temp.c_str());
    return fail(error);
  }
  // The rename is durable only once the folder's entry is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace corvella::platform
