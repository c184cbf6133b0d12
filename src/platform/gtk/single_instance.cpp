// Linux single instance: flock() on "<mutex name>.lock" says a copy runs (the kernel
// drops the lock with the process, so a crash leaves nothing stale), and the lock holder's
// Unix socket "<window title>.sock" beside it receives the hand-over. Both live in
// $XDG_RUNTIME_DIR, else in the first verified 0700 folder of this user (/run/user/<uid>,
// a folder in ~/.cache, one under the temp folder) whose socket path fits. Peers of
// another user are refused on both ends (SO_PEERCRED). A connection has a short time to
// deliver its payload, idle ones make way for new ones, and reading is done in slices so
// a large payload never holds the event loop for long.
//
// Wire form, as the Windows message carries it: the marker (u32), the payload length
// (u32), the payload; the receiver answers one byte once the activation has run.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.hpp"
#include "platform/single_instance.hpp"

namespace corvella::platform {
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
constexpr guint kSweepMs = 250;
// What one turn of the event loop reads of a connection.
constexpr std::size_t kSliceBytes = 256 * 1024;

using posix::UniqueFd;

bool peer_is_me(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Whether `folder` is a real folder (not a link) of this user that no one else may enter.
bool private_to_me(const std::filesystem::path& folder) {
  struct stat st {};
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
      struct stat st {};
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

// ---- running copy --------------------------------------------------------------------

class SocketGuard final : public InstanceGuard {
 public:
  SocketGuard(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path, HandOverReceiver receiver)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        path_(std::move(socket_path)),
        receiver_(std::move(receiver)) {
    accept_source_ = g_unix_fd_add(listener_.get(), G_IO_IN, &SocketGuard::on_accept, this);
  }

  ~SocketGuard() override {
    for (auto& [fd, c] : connections_) g_source_remove(c.source);
    connections_.clear();
    if (sweep_source_) g_source_remove(sweep_source_);
    if (accept_source_) g_source_remove(accept_source_);
    // Still holding the lock, so the socket file is ours to remove.
    ::unlink(path_.c_str());
    listener_.reset();
    lock_.reset();
  }

 private:
  struct Connection {
    UniqueFd fd;
    guint source = 0;
    std::string buffer;
    Clock::time_point last_read;  // accepted, or the last bytes came
  };

  static gboolean on_accept(gint, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<SocketGuard*>(self_ptr);
    for (;;) {
      UniqueFd fd(accept4(self->listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) break;
      // Another user's process gets nothing, not even an answer.
      if (!peer_is_me(fd.get())) continue;
      // Full: the connection waiting longest goes, so idle clients never shut out a launch.
      if (self->connections_.size() >= kMaxConnections) self->evict_oldest();
      const int raw = fd.get();
      Connection& c = self->connections_[raw];
      c.fd = std::move(fd);
      c.last_read = Clock::now();
      c.source = g_unix_fd_add(raw, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &SocketGuard::on_readable, self);
    }
    if (!self->connections_.empty() && !self->sweep_source_)
      self->sweep_source_ = g_timeout_add(kSweepMs, &SocketGuard::on_sweep, self);
    return G_SOURCE_CONTINUE;
  }

  // Connections that went quiet before delivering their payload are closed.
  static gboolean on_sweep(gpointer self_ptr) {
    auto* self = static_cast<SocketGuard*>(self_ptr);
    const auto now = Clock::now();
    for (auto it = self->connections_.begin(); it != self->connections_.end();) {
      if (now - it->second.last_read < kDeliverWithin) {
        ++it;
        continue;
      }
      g_source_remove(it->second.source);
      it = self->connections_.erase(it);
    }
    if (!self->connections_.empty()) return G_SOURCE_CONTINUE;
    self->sweep_source_ = 0;
    return G_SOURCE_REMOVE;
  }

  void evict_oldest() {
    auto oldest = connections_.begin();
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
      if (it->second.last_read < oldest->second.last_read) oldest = it;
    if (oldest == connections_.end()) return;
    g_source_remove(oldest->second.source);
    connections_.erase(oldest);
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<SocketGuard*>(self_ptr);
    auto it = self->connections_.find(fd);
    if (it == self->connections_.end()) return G_SOURCE_REMOVE;
    Connection& c = it->second;
    char chunk[16384];
    // One slice a turn of the loop: the rest waits for the next turn (the source stays
    // ready), so a large payload never holds the window's events for long.
    std::size_t slice = 0;
    while (slice < kSliceBytes) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        const bool header_now = c.buffer.size() < 8 && c.buffer.size() + std::size_t(n) >= 8;
        c.buffer.append(chunk, std::size_t(n));
        c.last_read = Clock::now();
        if (header_now) {
          // The whole message's room at once, not by doubling.
          std::uint32_t length = 0;
          std::memcpy(&length, c.buffer.data() + 4, 4);
          if (length <= kMaxPayload) c.buffer.reserve(8 + std::size_t(length));
        }
        slice += std::size_t(n);
        if (c.buffer.size() > 8 + std::size_t(kMaxPayload)) return self->drop(it);
        if (self->complete(c)) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // End of stream or error before a whole message: nothing to hand over.
      if (!self->complete(c)) return self->drop(it);
      break;
    }
    if (!self->complete(c)) return G_SOURCE_CONTINUE;
    std::uint32_t marker = 0;
    std::memcpy(&marker, c.buffer.data(), 4);
    const std::string_view data(c.buffer.data() + 8, c.buffer.size() - 8);
    try {
      if (self->receiver_) self->receiver_(marker, data);
    } catch (...) {
      // Nothing may unwind through GLib.
    }
    const char answer = 1;
    (void)::send(fd, &answer, 1, MSG_NOSIGNAL);
    return self->drop(it);
  }

  bool complete(const Connection& c) const {
    if (c.buffer.size() < 8) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, c.buffer.data() + 4, 4);
    return length <= kMaxPayload && c.buffer.size() >= 8 + std::size_t(length);
  }

  gboolean drop(std::map<int, Connection>::iterator it) {
    connections_.erase(it);  // the source is removed by returning G_SOURCE_REMOVE
    return G_SOURCE_REMOVE;
  }

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path path_;
  HandOverReceiver receiver_;
  guint accept_source_ = 0;
  guint sweep_source_ = 0;
  std::map<int, Connection> connections_;
};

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
  char header[8];
  std::memcpy(header, &marker, 4);
  std::memcpy(header + 4, &length, 4);
  if (!write_all(fd.get(), header, 8) || !write_all(fd.get(), payload.data(), payload.size())) return Sent::Lost;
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

InstanceClaim first_copy(UniqueFd lock, const std::filesystem::path& socket_path, HandOverReceiver receiver) {
  InstanceClaim claim;
  claim.role = InstanceClaim::Role::First;
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return claim;
  // A socket file left by a copy that crashed: the lock is ours now, so is the name.
  ::unlink(socket_path.c_str());
  UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return claim;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener.get(), 64) != 0)
    return claim;
  claim.guard = std::make_unique<SocketGuard>(std::move(lock), std::move(listener), socket_path, std::move(receiver));
  return claim;
}

}  // namespace

InstanceClaim claim_single_instance(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                                    HandOverReceiver receiver, SessionEndHandler, QuitRequestHandler) {
  auto folder = private_folder(names.mutex, names.window_title + ".sock");
  // Without a private folder there is nothing to coordinate through: run as the first copy.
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
      case Sent::Delivered:
        return {InstanceClaim::Role::Forwarded, nullptr};
      case Sent::Refused:
        return {InstanceClaim::Role::Unguarded, nullptr};
      case Sent::NotListening:
      case Sent::Lost:
        break;
    }
    if (Clock::now() >= give_up) return {InstanceClaim::Role::Unguarded, nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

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
