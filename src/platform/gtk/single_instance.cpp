// Linux single instance: the lock, the socket and the payload reading are POSIX
// (platform/posix/single_instance.hpp); here the GLib main loop watches the listening
// socket and each connection, and sweeps idle connections while any is open.
#include <glib-unix.h>
#include <glib.h>

#include "platform/posix/single_instance.hpp"
#include "platform/single_instance.hpp"

namespace corvella::platform {
namespace {

void unwatch(posix::WatchId source) { g_source_remove(source); }

class SocketGuard final : public InstanceGuard {
 public:
  explicit SocketGuard(std::unique_ptr<posix::HandOverInbox> inbox) : inbox_(std::move(inbox)) {
    accept_source_ = g_unix_fd_add(inbox_->listener(), G_IO_IN, &SocketGuard::on_accept, this);
  }

  ~SocketGuard() override {
    inbox_->close_all(&unwatch);
    if (sweep_source_) g_source_remove(sweep_source_);
    if (accept_source_) g_source_remove(accept_source_);
  }

 private:
  static gboolean on_accept(gint, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<SocketGuard*>(self_ptr);
    while (auto fd = self->inbox_->accept()) {
      const int raw = fd.get();
      self->inbox_->add(
          std::move(fd),
          g_unix_fd_add(raw, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &SocketGuard::on_readable, self), &unwatch);
    }
    if (!self->inbox_->idle() && !self->sweep_source_)
      self->sweep_source_ = g_timeout_add(posix::HandOverInbox::kSweepMs, &SocketGuard::on_sweep, self);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_sweep(gpointer self_ptr) {
    auto* self = static_cast<SocketGuard*>(self_ptr);
    self->inbox_->sweep(&unwatch);
    if (!self->inbox_->idle()) return G_SOURCE_CONTINUE;
    self->sweep_source_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer self_ptr) {
    // A connection that is gone was closed by the inbox: its source goes by this answer.
    return static_cast<SocketGuard*>(self_ptr)->inbox_->read(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  std::unique_ptr<posix::HandOverInbox> inbox_;
  guint accept_source_ = 0;
  guint sweep_source_ = 0;
};

}  // namespace

InstanceClaim claim_single_instance(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                                    HandOverReceiver receiver, SessionEndHandler, QuitRequestHandler) {
  auto socket = posix::claim_socket(names, marker, payload, std::move(receiver));
  InstanceClaim claim{socket.role, nullptr};
  if (socket.inbox) claim.guard = std::make_unique<SocketGuard>(std::move(socket.inbox));
  return claim;
}

}  // namespace corvella::platform
