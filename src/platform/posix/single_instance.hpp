#pragma once
// The single instance on POSIX, without an event loop: flock() on "<mutex name>.lock"
// says a copy runs (the kernel drops the lock with the process, so a crash leaves nothing
// stale), and the lock holder's Unix socket "<window title>.sock" beside it receives the
// hand-over. The backend's loop watches the descriptors and calls in when they are ready.
//
// Wire form, as the Windows message carries it: the marker (u32), the payload length
// (u32), the payload; the receiver answers one byte once the activation has run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.hpp"
#include "platform/single_instance.hpp"

namespace corvella::platform::posix {

// What the event loop watches a connection under, and how it is told to stop.
using WatchId = unsigned;
using Unwatch = std::function<void(WatchId)>;

// The running copy's end: the lock, the listening socket and the connections of launches
// delivering their payloads, all owned here. A connection has a short time to deliver,
// idle ones make way for new ones, and reading is done in slices so a large payload never
// holds the event loop for long.
class HandOverInbox {
 public:
  HandOverInbox(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path, HandOverReceiver receiver);
  // Still holding the lock, so the socket's name is ours to remove.
  ~HandOverInbox();
  HandOverInbox(const HandOverInbox&) = delete;
  HandOverInbox& operator=(const HandOverInbox&) = delete;

  // How often the loop should call `sweep` while any connection is open.
  static constexpr unsigned kSweepMs = 250;

  int listener() const { return listener_.get(); }
  // The next waiting connection of this user; none when no more wait. Another user's are
  // closed unanswered.
  UniqueFd accept();
  // Keeps a connection the loop now watches under `watch`. When full, the one waiting
  // longest goes first (`unwatch` is told before it closes).
  void add(UniqueFd connection, WatchId watch, const Unwatch& unwatch);
  // Reads a slice of the connection `fd`, and hands its payload to the receiver once it
  // is whole. False once the connection is gone (delivered and answered, or broken): the
  // loop stops watching it.
  bool read(int fd);
  // Closes the connections that went quiet before delivering their payload.
  void sweep(const Unwatch& unwatch);
  // Closes every connection.
  void close_all(const Unwatch& unwatch);
  bool idle() const { return connections_.empty(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    UniqueFd fd;
    WatchId watch = 0;
    std::string buffer;
    Clock::time_point last_read;  // accepted, or the last bytes came
  };
  void evict_oldest(const Unwatch& unwatch);

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path path_;
  HandOverReceiver receiver_;
  std::map<int, Connection> connections_;
};

// Where a launch stands after trying for the lock.
struct SocketClaim {
  InstanceClaim::Role role = InstanceClaim::Role::First;
  std::unique_ptr<HandOverInbox> inbox;  // the first copy's, once its socket listens
};

// Takes the lock and listens, or delivers `payload` to the copy that holds it. Both live
// in $XDG_RUNTIME_DIR, else in the first verified 0700 folder of this user whose socket
// path fits. Without a private folder there is nothing to coordinate through: the launch
// is the first copy, without an inbox.
SocketClaim claim_socket(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                         HandOverReceiver receiver);

}  // namespace corvella::platform::posix
