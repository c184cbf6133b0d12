// The single instance's lock, socket and payload reading on POSIX (see the header); the
// event loop's watching is the backend's.
#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace corvella::platform {
namespace posix {
namespace {

using Clock = std::chrono::steady_clock;

// How long a launch keeps trying to reach a copy that holds the lock: it may still be
// starting (lock taken, socket not yet bound) or may just have died.
constexpr auto kReachFor = std::chrono::seconds(15);
// How long it waits for the running copy to answer; the copy may still be building its
// window. After that the payload is in its queue and the launch ends anyway.
constexpr int kAnswerMs = 30'000;
constexpr std::uint32_t kMaxPayload = 4u << 20;
constexpr std::size_t kMaxConnections = 64;
// A launch writes its whole payload at once: a connection that sends nothing for this long
// is idle (or hostile) and is closed.
constexpr auto kDeliverWithin = std::chrono::seconds(2);
// What one turn of the event loop reads of a connection.
constexpr std::size_t kSliceBytes = 256 * 1024;
constexpr std::size_t kHeaderBytes = 8;

bool peer_is_me(int fd) {
  struct ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Whether `folder` is a real folder (not a link) of this user that no one else may enter.
bool private_to_me(const std::filesystem::path& folder) {
  struct stat st{};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// Where the lock and the socket may live, best first, and whether the shell may make the
// folder. Every launch of this user walks the same list, so every copy meets in the
// same folder.
struct Candidate {
  std::filesystem::path folder;
  bool from_session = false;  // $XDG_RUNTIME_DIR: the user's by definition, may be a link
  bool make = false;
};

std::vector<Candidate> candidate_folders(std::string_view base) {
  std::vector<Candidate> out;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') out.push_back({run, true, false});
  // The login manager's folder, when $XDG_RUNTIME_DIR did not reach this process; never
  // made here.
  out.push_back({"/run/user/" + std::to_string(getuid()), false, false});
  // NOTE: the temp folder is shared: another user can make the predictable name first
  // (or a link there). The user's own cache folder cannot be taken that way.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    out.push_back({std::filesystem::path(home) / ".cache" / (std::string(base) + "-run"), false, true});
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  out.push_back({tmp / (std::string(base) + "-" + std::to_string(getuid())), false, true});
  return out;
}

// The first candidate that is private to this user (made so if it is missing and may be
// made) and short enough to hold the socket's name.
Result<std::filesystem::path> private_folder(std::string_view base, std::string_view socket_name) {
  for (const auto& c : candidate_folders(base)) {
    sockaddr_un addr{};
    if ((c.folder / std::string(socket_name)).string().size() >= sizeof addr.sun_path) continue;
    if (c.from_session) {
      struct stat st{};
      if (::stat(c.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) return c.folder;
      continue;
    }
    if (c.make && ::mkdir(c.folder.c_str(), 0700) != 0 && errno == ENOENT) {
      // A missing parent (~/.cache on a fresh account): made for this user only.
      std::error_code ec;
      std::filesystem::create_directories(c.folder.parent_path(), ec);
      (void)::mkdir(c.folder.c_str(), 0700);
    }
    if (private_to_me(c.folder)) return c.folder;
  }
  return fail("no folder private to this user holds the single-instance socket");
}

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

std::uint32_t read_u32(const std::string& buffer, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, buffer.data() + at, 4);
  return v;
}

bool complete(const std::string& buffer) {
  if (buffer.size() < kHeaderBytes) return false;
  const std::uint32_t length = read_u32(buffer, 4);
  return length <= kMaxPayload && buffer.size() >= kHeaderBytes + std::size_t(length);
}

// ---- later launch --------------------------------------------------------------------

enum class Sent { Delivered, NotListening, Lost, Refused };

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

Sent send_hand_over(const std::filesystem::path& path, std::uint32_t marker, std::string_view payload) {
  sockaddr_un addr{};
  if (!make_address(path, addr)) return Sent::Refused;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Sent::Refused;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // No socket yet, or a stale one after a crash: the holder is starting or gone.
    return (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) ? Sent::NotListening : Sent::Refused;
  }
  if (!peer_is_me(fd.get())) return Sent::Refused;
  const auto length = std::uint32_t(payload.size());
  char header[kHeaderBytes];
  std::memcpy(header, &marker, 4);
  std::memcpy(header + 4, &length, 4);
  if (!write_all(fd.get(), header, kHeaderBytes) || !write_all(fd.get(), payload.data(), payload.size()))
    return Sent::Lost;
  pollfd p{fd.get(), POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, kAnswerMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return Sent::Delivered;  // queued in a copy that is slow to get to it
  char answer = 0;
  const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
  // Closed without an answer: the copy died holding our message.
  return n == 1 ? Sent::Delivered : Sent::Lost;
}

SocketClaim first_copy(UniqueFd lock, const std::filesystem::path& socket_path, HandOverReceiver receiver) {
  SocketClaim claim;
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return claim;
  // A socket file left by a copy that crashed: the lock is ours now, so is the name.
  ::unlink(socket_path.c_str());
  UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return claim;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener.get(), 64) != 0)
    return claim;
  claim.inbox = std::make_unique<HandOverInbox>(std::move(lock), std::move(listener), socket_path, std::move(receiver));
  return claim;
}

}  // namespace

// ---- running copy --------------------------------------------------------------------

HandOverInbox::HandOverInbox(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path,
                             HandOverReceiver receiver)
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      path_(std::move(socket_path)),
      receiver_(std::move(receiver)) {}

HandOverInbox::~HandOverInbox() {
  connections_.clear();
  ::unlink(path_.c_str());
  listener_.reset();
  lock_.reset();
}

UniqueFd HandOverInbox::accept() {
  for (;;) {
    UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // Another user's process gets nothing, not even an answer.
    if (!fd || peer_is_me(fd.get())) return fd;
  }
}

void HandOverInbox::add(UniqueFd connection, WatchId watch, const Unwatch& unwatch) {
  // Full: the connection waiting longest goes, so idle clients never shut out a launch.
  if (connections_.size() >= kMaxConnections) evict_oldest(unwatch);
  const int raw = connection.get();
  Connection& c = connections_[raw];
  c.fd = std::move(connection);
  c.watch = watch;
  c.last_read = Clock::now();
}

void HandOverInbox::evict_oldest(const Unwatch& unwatch) {
  auto oldest = connections_.begin();
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if (it->second.last_read < oldest->second.last_read) oldest = it;
  if (oldest == connections_.end()) return;
  unwatch(oldest->second.watch);
  connections_.erase(oldest);
}

void HandOverInbox::sweep(const Unwatch& unwatch) {
  const auto now = Clock::now();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (now - it->second.last_read < kDeliverWithin) {
      ++it;
      continue;
    }
    unwatch(it->second.watch);
    it = connections_.erase(it);
  }
}

void HandOverInbox::close_all(const Unwatch& unwatch) {
  for (auto& [fd, c] : connections_) unwatch(c.watch);
  connections_.clear();
}

bool HandOverInbox::read(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return false;
  Connection& c = it->second;
  auto drop = [&] {
    connections_.erase(it);
    return false;
  };
  char chunk[16384];
  // One slice a turn of the loop: the rest waits for the next turn (the descriptor stays
  // ready), so a large payload never holds the window's events for long.
  std::size_t slice = 0;
  while (slice < kSliceBytes) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      const bool header_now = c.buffer.size() < kHeaderBytes && c.buffer.size() + std::size_t(n) >= kHeaderBytes;
      c.buffer.append(chunk, std::size_t(n));
      c.last_read = Clock::now();
      if (header_now) {
        // The whole message's room at once, not by doubling.
        const std::uint32_t length = read_u32(c.buffer, 4);
        if (length <= kMaxPayload) c.buffer.reserve(kHeaderBytes + std::size_t(length));
      }
      slice += std::size_t(n);
      if (c.buffer.size() > kHeaderBytes + std::size_t(kMaxPayload)) return drop();
      if (complete(c.buffer)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of stream or error before a whole message: nothing to hand over.
    if (!complete(c.buffer)) return drop();
    break;
  }
  if (!complete(c.buffer)) return true;
  const std::string_view data(c.buffer.data() + kHeaderBytes, c.buffer.size() - kHeaderBytes);
  try {
    if (receiver_) receiver_(read_u32(c.buffer, 0), data);
  } catch (...) {
    // Nothing may unwind into the event loop.
  }
  const char answer = 1;
  (void)::send(fd, &answer, 1, MSG_NOSIGNAL);
  return drop();
}

SocketClaim claim_socket(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                         HandOverReceiver receiver) {
  auto folder = private_folder(names.mutex, names.window_title + ".sock");
  if (!folder) return {};
  const auto lock_path = *folder / (names.mutex + ".lock");
  const auto socket_path = *folder / (names.window_title + ".sock");
  const auto give_up = Clock::now() + kReachFor;
  for (;;) {
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return {};
    int locked;
    do {
      locked = flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return first_copy(std::move(lock), socket_path, std::move(receiver));
    if (errno != EWOULDBLOCK) return {};
    lock.reset();
    switch (send_hand_over(socket_path, marker, payload)) {
      case Sent::Delivered: return {InstanceClaim::Role::Forwarded, nullptr};
      case Sent::Refused: return {InstanceClaim::Role::Unguarded, nullptr};
      case Sent::NotListening:
      case Sent::Lost: break;
    }
    if (Clock::now() >= give_up) return {InstanceClaim::Role::Unguarded, nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace posix

// What a hand-over carries: where the launch was made and with what.
std::string current_directory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace corvella::platform
