#include "platform/hang_reports.hpp"

namespace corvella::platform {

bool HangReports::report(Clock::time_point now) {
  // A report long after the last one is a new hang, not the same one going on.
  if (!since_ || now - last_ > limit_) since_ = now;
  last_ = now;
  if (now - *since_ < limit_) return false;
  since_.reset();
  return true;
}

}  // namespace corvella::platform
