#include "platform/page_watch.hpp"

#include <algorithm>
#include <utility>

namespace corvella::platform {

std::optional<PageWatch::Clock::time_point> PageWatch::hung_since() const {
  if (probe_sent_ && unresponsive_since_) return std::min(*probe_sent_, *unresponsive_since_);
  return probe_sent_ ? probe_sent_ : unresponsive_since_;
}

PageWatch::Action PageWatch::look(Clock::time_point now, bool loading) {
  if (dialog_) {
    last_life_ = std::max(last_life_, now);  // waiting on the user, not stuck
    return Action::Wait;
  }
  if (const auto since = hung_since()) {
    if (now - *since < limit_) return Action::Wait;
    restart(now);
    return Action::End;
  }
  // One probe at a time, none into a load that has not committed, none into a page that
  // showed life a moment ago.
  if (loading || now - last_life_ < spell_) return Action::Wait;
  probe_sent_ = now;
  left_alone_ = true;
  ++serial_;
  return Action::Probe;
}

PageWatch::Clock::time_point PageWatch::due() const {
  if (const auto since = hung_since()) return *since + limit_;
  return last_life_ + spell_;
}

void PageWatch::answered(std::uint64_t serial, Clock::time_point now) {
  if (serial != serial_ || !probe_sent_) return;
  probe_sent_.reset();
  last_life_ = std::max(last_life_, now);
  if (std::exchange(left_alone_, false)) spell_ = std::min(spell_ * 2, longest_);
}

bool PageWatch::touched() {
  const bool sooner = spell_ > quiet_ && !hung_since();
  shorten();
  return sooner;
}

void PageWatch::alive(Clock::time_point now) {
  dialog_ = false;  // a loop that turns waits on no dialog; a new document has none
  // The probe may have gone to a process the page has left; the loop that turned owes it nothing.
  if (probe_sent_) {
    ++serial_;
    probe_sent_.reset();
  }
  last_life_ = std::max(last_life_, now);
  shorten();
}

void PageWatch::unresponsive(Clock::time_point now) {
  if (!unresponsive_since_) unresponsive_since_ = now;
}

void PageWatch::responsive(Clock::time_point now) {
  unresponsive_since_.reset();
  last_life_ = std::max(last_life_, now);
  shorten();
}

void PageWatch::restart(Clock::time_point now) {
  dialog_ = false;  // it went with the old process
  ++serial_;
  probe_sent_.reset();
  unresponsive_since_.reset();
  last_life_ = now;
  shorten();
}

void PageWatch::shorten() {
  spell_ = quiet_;
  left_alone_ = false;
}

void PageWatch::dialog_opened(Clock::time_point now) {
  // The page ran the script that opened it: whatever it owed before, it has answered.
  alive(now);
  unresponsive_since_.reset();
  dialog_ = true;
}

void PageWatch::dialog_closed(Clock::time_point now) { alive(now); }

}  // namespace corvella::platform
