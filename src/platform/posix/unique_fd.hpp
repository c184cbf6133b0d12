#pragma once
// A file descriptor with one owner: closed when the owner goes, on every path.
#include <unistd.h>

#include "platform/owned.hpp"

namespace corvella::platform::posix {

// NOTE: close() is not retried on EINTR: on Linux the descriptor is gone either way.
inline void close_fd(int fd) noexcept { (void)::close(fd); }

using UniqueFd = Owned<int, &close_fd, -1>;

}  // namespace corvella::platform::posix
