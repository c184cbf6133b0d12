#pragma once
// When to probe a page's process, and when one that does not answer is hung. A probe is
// work the page's process must answer on its main thread; one goes out only once the
// page has shown no life for a quiet spell, so an idle page costs one round trip a
// spell. The spell is short after a load or the user's input and doubles, up to the
// longest, with each probe answered while nothing else happens: a page left alone costs
// one round trip per longest spell. A page is ended once it has left a probe (or the
// engine's own "unresponsive") without an answer for the limit: a page whose process
// stops answering is ended at most the limit plus the spell in force (the longest, for a
// page left alone; plus the backend's timer granularity) after its last sign of life.
// Loop thread only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace corvella::platform {

// How long a page may show no life before it is probed, after a load or input. Each probe
// is a round trip through the engine's processes (about a millisecond of CPU on Linux), so
// this, or the longest spell it grows to, sets what an idle page costs.
inline constexpr std::chrono::seconds kQuietSpell{10};
// What the spell grows to while the page is left alone: an idle page costs a probe a
// minute. A page whose process stops answering is ended at most the spell in force (plus
// the backend's timer slack) later than the limit: about 12 s within a short spell of a
// load or the user's input, about 62 s for a page left alone. Input the page leaves
// unanswered is the engine's own to notice, within a few seconds, whatever the spell.
inline constexpr std::chrono::seconds kLongestQuietSpell{60};

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `quiet`: the spell after a sign of life; `longest`: what it grows to (not below `quiet`).
  PageWatch(std::chrono::milliseconds limit, std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
            Clock::time_point now)
      : limit_(limit), quiet_(quiet), longest_(std::max(quiet, longest)), spell_(quiet), last_life_(now) {}
  // A spell that never grows.
  PageWatch(std::chrono::milliseconds limit, std::chrono::milliseconds quiet, Clock::time_point now)
      : PageWatch(limit, quiet, quiet, now) {}

  enum class Action { Wait, Probe, End };
  // What to do at `now`. Probe: send probe number probe(); End: end the page's process.
  // `loading`: a top-document load under way (the engine watches its own loads).
  Action look(Clock::time_point now, bool loading);
  // When look() has something to do next, at the latest (it may be called earlier).
  Clock::time_point due() const;
  // Waiting for an answer (a probe's, or the engine's own): the next look may end the page.
  bool awaiting_answer() const { return hung_since().has_value(); }
  std::uint64_t probe() const { return serial_; }

  // Probe `serial` was answered (an error is an answer too): a stale one changes nothing.
  void answered(std::uint64_t serial, Clock::time_point now);
  // The page's event loop turned: a load committed or finished. A probe still on its way
  // is dropped (it may have gone to a process the page has left) and the next one waits
  // a quiet spell. Only what takes a turn of the page's loop may count; a message the
  // page posts does not (script stuck in a loop can post forever).
  void alive(Clock::time_point now);
  // The user is at the page (a key, a click, a scroll): the spell is short again, from the
  // last sign of life. No sign of life itself (the engine watches the input it hands on).
  // True when that brings due() forward.
  bool touched();
  // The engine's own view of the page's process.
  void unresponsive(Clock::time_point now);
  void responsive(Clock::time_point now);
  // A new process behind the page (or none): nothing it owes the old one.
  void restart(Clock::time_point now);
  // The page waits on the user: a dialog of its own (an alert, a confirm, printing) holds
  // its main thread until it is answered, however long that takes. Until it closes the
  // page is not probed, nor ended for a probe or a report that came before; once it
  // closes, the next probe waits a quiet spell. A load getting on (alive) or a new process
  // behind the page ends the wait too: neither waits on a dialog.
  void dialog_opened(Clock::time_point now);
  void dialog_closed(Clock::time_point now);
  bool waiting_on_dialog() const { return dialog_; }

 private:
  std::optional<Clock::time_point> hung_since() const;
  void shorten();  // back to the short spell

  std::chrono::milliseconds limit_;
  std::chrono::milliseconds quiet_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds spell_;
  Clock::time_point last_life_;
  std::uint64_t serial_ = 0;                             // the last probe sent
  std::optional<Clock::time_point> probe_sent_;          // while it waits for its answer
  bool left_alone_ = false;                              // nothing reset the spell since it went out
  std::optional<Clock::time_point> unresponsive_since_;  // as the engine says
  bool dialog_ = false;
};

}  // namespace corvella::platform
