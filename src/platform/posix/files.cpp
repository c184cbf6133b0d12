// Files on POSIX. Crash-safe replacement: temporary file in the same folder, fsync,
// rename over the target, fsync of the folder so the rename itself is on disk. A new
// file is created exclusively and never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files.hpp"
#include "platform/posix/unique_fd.hpp"

namespace corvella::platform {
namespace {

using posix::UniqueFd;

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

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::unexpected(Error("no file " + path.string(), Error::Kind::NotFound));
    return fail(system_error("cannot open " + path.string()));
  }
  const int fd = file.get();
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(system_error("cannot read " + path.string()));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
  if (std::uint64_t(st.st_size) > max_bytes)
    return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  // The size is read again while reading: the file may grow in between.
  std::string out(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("cannot read " + path.string()));
    if (n == 0) break;
    have += std::size_t(n);
  }
  if (have > max_bytes) return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  out.resize(have);
  return out;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  UniqueFd file(mkostemp(temp.data(), O_CLOEXEC));
  if (!file) return fail(system_error("cannot create a temporary file in " + folder.string()));
  auto abandon = [&](const std::string& what) {
    const auto error = system_error(what);
    file.reset();
    ::unlink(temp.c_str());
    return fail(error);
  };
  // mkostemp makes the file 0600; state files are the user's own.
  if (!write_all(file.get(), bytes)) return abandon("cannot write " + temp);
  if (::fsync(file.get()) != 0) return abandon("cannot flush " + temp);
  // The close is checked: a failed write may be reported only here.
  if (::close(file.release()) != 0) {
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
  if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
  return {};
}

Result<void> create_new_file(const std::filesystem::path& folder, std::string_view name) {
  // The folder itself is the user's choice and may be a link; the entry in it may not.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(system_error("cannot open the folder " + folder.string()));
  const std::string entry(name);
  const UniqueFd file(
      ::openat(dir.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (!file) {
    const int error = errno;  // the message's allocations may move errno
    const auto message = system_error("cannot create " + (folder / entry).string());
    return std::unexpected(Error(message, error == EEXIST ? Error::Kind::Exists : Error::Kind::Other));
  }
  return {};
}

void remove_file(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

}  // namespace corvella::platform
