// The running copy's inbox, read as the event loop would drive it: what a launch writes
// reaches the receiver whole and is answered, and what is broken or too large never
// reaches it.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/single_instance.hpp"

namespace corvella::platform::posix {
namespace {

namespace fs = std::filesystem;

// Plays both ends of a hand-over: the test thread polls and reads the inbox as an event loop
// would, while a second thread sends as a launch does. The fixture claims the socket in a private
// folder with a receiver that appends to received_. Each test lets drive() run one connection to
// its end before it looks at what was received.
struct Received {
  std::uint32_t marker;
  std::string data;
};

// Marker and length go first, four bytes each in the machine's own byte order. The length is given
// apart from the payload so that a test can announce more than it sends: frame(7, 10, "abc") is 11
// bytes that promise 18.
std::string frame(std::uint32_t marker, std::uint32_t length, std::string_view payload) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &marker, 4);
  std::memcpy(out.data() + 4, &length, 4);
  return out.append(payload);
}

// A private runtime folder for the test's own lock and socket.
class Inbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "corvella-inbox-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    folder_ = dir;
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    auto claim = claim_socket(
        names_, 1, "", [this](std::uint32_t m, std::string_view d) { received_.push_back({m, std::string(d)}); });
    ASSERT_EQ(claim.role, InstanceClaim::Role::First);
    ASSERT_TRUE(claim.inbox);
    inbox_ = std::move(claim.inbox);
  }
  void TearDown() override {
    // The inbox goes first, while its folder still exists and the receiver's captured fixture is
    // whole.
    inbox_.reset();
    if (old_runtime_) setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(folder_);
  }

  // The connection completes against the listener's backlog, so this returns before drive() has
  // accepted anything.
  UniqueFd connect_client() const {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (folder_ / (names_.window_title + ".sock")).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Runs the loop's part until the connection is gone; how many reads that took.
  int drive() {
    pollfd p{inbox_->listener(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    auto fd = inbox_->accept();
    EXPECT_TRUE(fd);
    // The descriptor moves into the inbox below; the bare number is only for polling and reading
    // while the inbox holds it.
    const int raw = fd.get();
    inbox_->add(std::move(fd), 1, [](WatchId) {});
    int reads = 0;
    // The last read, which returns false, is counted too. The cap turns a connection that never
    // ends into a failed expectation instead of a hang.
    for (bool open = true; open && reads < 1000; ++reads) {
      pollfd r{raw, POLLIN, 0};
      EXPECT_EQ(poll(&r, 1, 5000), 1);
      open = inbox_->read(raw);
    }
    EXPECT_TRUE(inbox_->idle());
    return reads;
  }

  InstanceNames names_{"corvella-test", "Corvella Test"};
  fs::path folder_;
  std::optional<std::string> old_runtime_;
  std::unique_ptr<HandOverInbox> inbox_;
  std::vector<Received> received_;
};

TEST_F(Inbox, WholeMessagesAreHandedOverAndAnsweredTheRestNever) {
  const std::string big(3u << 20, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    bool delivered;
  };
  const Case cases[] = {
      {"short", frame(7, 5, "hello"), true},
      {"empty payload", frame(8, 0, ""), true},
      {"large, read in slices", frame(9, std::uint32_t(big.size()), big), true},
      {"closed before the whole payload", frame(7, 10, "abc"), false},
      {"closed inside the header", std::string("\x07\x00\x00", 3), false},
      {"longer than any payload may be", frame(7, (4u << 20) + 1, "abc"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    UniqueFd client = connect_client();
    // A send of 3 MiB blocks once the socket buffer is full, so it needs its own thread while this
    // one reads. MSG_NOSIGNAL keeps an early close by the inbox from killing the test with
    // SIGPIPE.
    std::thread writer([&] {
      (void)!::send(client.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      // Ends the input, which is what the cut-off cases are about, but leaves the other direction
      // open for the answer.
      shutdown(client.get(), SHUT_WR);
    });
    const int reads = drive();
    writer.join();
    char answer = 0;
    const ssize_t n = ::recv(client.get(), &answer, 1, 0);
    if (c.delivered) {
      ASSERT_EQ(received_.size(), 1u);
      EXPECT_EQ(received_[0].marker, std::uint32_t(static_cast<unsigned char>(c.bytes[0])));
      EXPECT_EQ(received_[0].data, c.bytes.substr(8));
      EXPECT_EQ(n, 1);
      EXPECT_EQ(answer, 1);
    } else {
      EXPECT_TRUE(received_.empty());
      EXPECT_EQ(n, 0) << "closed without an answer";
    }
    if (c.bytes.size() > (1u << 20)) {
      EXPECT_GT(reads, 4) << "one slice a turn of the loop";
    }
  }
}

TEST_F(Inbox, ALaterLaunchDeliversThroughTheLockHoldersSocket) {
  std::optional<SocketClaim> later;
  // The claim needs the inbox served while it runs, so it gets a thread; its result is read only
  // after the join.
  std::thread launch([&] { later = claim_socket(names_, 42, "payload", {}); });
  drive();
  launch.join();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->role, InstanceClaim::Role::Forwarded);
  EXPECT_FALSE(later->inbox);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].marker, 42u);
  EXPECT_EQ(received_[0].data, "payload");
}

}  // namespace
}  // namespace corvella::platform::posix
