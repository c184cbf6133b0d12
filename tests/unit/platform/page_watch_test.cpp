// When a page's process is probed and when one that does not answer is ended: a silent
// page is probed once a quiet spell, the spell grows while the page is left alone and is
// short again after a load or input, a probe left unanswered for the limit ends the page,
// and nothing a page can do without turning its loop postpones that.
#include "platform/page_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace corvella::platform {
namespace {

using namespace std::chrono_literals;
using Action = PageWatch::Action;

enum class Kind {
  Look,
  LookLoading,
  Answer,
  StaleAnswer,
  Alive,
  Touch,
  Unresponsive,
  Responsive,
  Restart,
  Dialog,
  DialogClosed
};

// Something that happens at `at` seconds; for a look, what the watch says to do and
// (when given) when it next has something to do; for a touch, whether that brings the
// next look forward.
struct Event {
  double at;
  Kind kind;
  Action action = Action::Wait;
  double due = -1;
  bool sooner = false;
};

Event look(double at, Action a = Action::Wait, double due = -1) { return {at, Kind::Look, a, due}; }
Event loading(double at, Action a = Action::Wait) { return {at, Kind::LookLoading, a}; }
Event answer(double at) { return {at, Kind::Answer}; }
Event stale_answer(double at) { return {at, Kind::StaleAnswer}; }
Event alive(double at) { return {at, Kind::Alive}; }
Event touch(double at, bool sooner) { return {at, Kind::Touch, Action::Wait, -1, sooner}; }
Event unresponsive(double at) { return {at, Kind::Unresponsive}; }
Event responsive(double at) { return {at, Kind::Responsive}; }
Event restart(double at) { return {at, Kind::Restart}; }
Event dialog(double at) { return {at, Kind::Dialog}; }
Event dialog_closed(double at) { return {at, Kind::DialogClosed}; }

PageWatch::Clock::time_point at(double seconds) {
  return PageWatch::Clock::time_point{} +
         std::chrono::duration_cast<PageWatch::Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(PageWatch, Table) {
  constexpr auto P = Action::Probe;
  constexpr auto E = Action::End;
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::chrono::seconds longest = 5s;  // the spell never grows unless set
  };
  // Limit 15 s, quiet spell 5 s, watching from 0 s.
  const Case cases[] = {
      {"an idle page is probed once a quiet spell and answers",
       {look(1, Action::Wait, 5), look(5, P, 20), answer(5.5), look(6, Action::Wait, 10.5), look(10.5, P),
        answer(10.75), look(15.5), look(15.75, P)}},
      {"a probe left without an answer for the limit ends the page", {look(5, P), look(10), look(19.9), look(20, E)}},
      {"then the count starts afresh", {look(5, P), look(20, E, 25), look(24), look(25, P, 40), look(40, E)}},
      {"a page busy for 5 s that then answers is left alone",
       {look(5, P), look(8), answer(10), look(14.9), look(15, P), answer(15.1), look(20), look(30, P)}},
      {"a load getting on postpones the probe", {alive(4), look(5, Action::Wait, 9), look(9, P)}},
      {"no probe into a load under way", {loading(5), loading(30), look(30, P)}},
      {"a page that stops answering after a load is ended the limit and a spell later",
       {alive(3), look(8, P), look(22.9), look(23, E)}},
      {"a load that commits drops the probe it may have outrun; the next one still ends a hang",
       {look(5, P), alive(12), look(17, P, 32), look(31.9), look(32, E)}},
      {"the engine calls the page unresponsive: ended the limit later, load or not",
       {unresponsive(3), loading(10), look(12), loading(18, E)}},
      {"no probe while the engine's report stands; the earliest of the two counts",
       {unresponsive(1), look(5), look(15.9), look(16, E)}},
      {"a probe out first: the engine's later report does not extend it",
       {look(5, P), unresponsive(8), look(19.9), look(20, E)}},
      {"the engine finds the page answering again", {unresponsive(1), responsive(6), look(10.9), look(11, P, 26)}},
      {"a new process owes nothing to the old one; a late answer from it saves no one",
       {look(5, P), restart(6), look(10.9), look(11, P), stale_answer(12), look(25.9), look(26, E)}},
      {"a page waiting on its own dialog is neither probed nor ended, however long the user takes",
       {look(5, P), dialog(8), look(20), look(23), look(60, Action::Wait, 65), look(300)}},
      {"nor for the engine's report from before it", {unresponsive(3), dialog(4), look(18), look(19), look(40)}},
      {"once the dialog closes, a quiet spell and a probe; a page then stuck is ended",
       {dialog(2), look(30), dialog_closed(100), look(104.9, Action::Wait, 105), look(105, P), look(119.9),
        look(120, E)}},
      {"nor has a new document: a hang in it is ended",
       {dialog(2), alive(10), look(14.9), look(15, P), look(29.9), look(30, E)}},
      {"a new process has no dialog open: a hang in it is ended",
       {dialog(2), restart(10), look(14.9), look(15, P), look(29.9), look(30, E)}},
      {"a late answer to the probe from before the dialog saves no one after it",
       {look(5, P), dialog(6), dialog_closed(7), stale_answer(8), look(12, P), look(26.9), look(27, E)}},
      // The spell grows to 20 s.
      {"a page left alone is probed ever less often, up to the longest spell",
       {look(5, P), answer(5), look(5, Action::Wait, 15), look(14.9), look(15, P), answer(15),
        look(15, Action::Wait, 35), look(34.9), look(35, P), answer(35), look(35, Action::Wait, 55), look(55, P)},
       20s},
      {"a hang after that is ended the limit and the longest spell after the last answer",
       {look(5, P), answer(5), look(15, P), answer(15), look(35, P), answer(35), look(55, P), look(69.9), look(70, E),
        look(74.9), look(75, P)},
       20s},
      {"a load brings the short spell back",
       {look(5, P), answer(5), look(15, P), answer(15), alive(20), look(25, P)},
       20s},
      {"so does the engine finding the page answering again",
       {look(5, P), answer(5), look(15, P), answer(15), unresponsive(17), responsive(18), look(23, P)},
       20s},
      {"input brings it back, counted from the last sign of life",
       {look(5, P), answer(5), look(15, P), answer(15), touch(19, true), look(19.9, Action::Wait, 20), look(20, P),
        answer(20), touch(21, true), look(25, P)},
       20s},
      {"input while a probe is out: its answer does not grow the spell",
       {look(5, P), touch(6, false), answer(7), look(12, P)},
       20s},
      {"input does not hasten nor put off the end of a page that owes an answer",
       {look(5, P), answer(5), look(15, P), touch(16, false), look(29.9), look(30, E)},
       20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageWatch watch(15s, 5s, c.longest, at(0));
    std::vector<std::uint64_t> sent;
    for (const auto& e : c.events) {
      SCOPED_TRACE(e.at);
      switch (e.kind) {
        case Kind::Look:
        case Kind::LookLoading: {
          const std::uint64_t before = watch.probe();
          const Action a = watch.look(at(e.at), e.kind == Kind::LookLoading);
          EXPECT_EQ(a, e.action);
          if (a == Action::Probe) {
            EXPECT_NE(watch.probe(), before) << "each probe has its own number";
            sent.push_back(watch.probe());
          }
          if (e.due >= 0) {
            EXPECT_EQ(watch.due(), at(e.due));
          }
          break;
        }
        case Kind::Answer: watch.answered(watch.probe(), at(e.at)); break;
        case Kind::StaleAnswer: watch.answered(sent.front(), at(e.at)); break;
        case Kind::Alive: watch.alive(at(e.at)); break;
        case Kind::Touch: EXPECT_EQ(watch.touched(), e.sooner); break;
        case Kind::Unresponsive: watch.unresponsive(at(e.at)); break;
        case Kind::Responsive: watch.responsive(at(e.at)); break;
        case Kind::Restart: watch.restart(at(e.at)); break;
        case Kind::Dialog: watch.dialog_opened(at(e.at)); break;
        case Kind::DialogClosed: watch.dialog_closed(at(e.at)); break;
      }
    }
  }
}

// Whether the next look is a deadline (the backend keeps those to the millisecond): only
// while a probe or the engine's report waits for an answer.
TEST(PageWatch, AwaitingAnAnswer) {
  PageWatch watch(15s, 5s, at(0));
  struct Step {
    const char* what;
    std::function<void()> run;
    bool awaiting;
  };
  const Step steps[] = {
      {"a fresh watch", [] {}, false},
      {"a probe out", [&] { EXPECT_EQ(watch.look(at(5), false), Action::Probe); }, true},
      {"its answer", [&] { watch.answered(watch.probe(), at(6)); }, false},
      {"the engine's report", [&] { watch.unresponsive(at(7)); }, true},
      {"the engine finds it answering", [&] { watch.responsive(at(8)); }, false},
      {"another probe out", [&] { EXPECT_EQ(watch.look(at(13), false), Action::Probe); }, true},
      {"a load commits", [&] { watch.alive(at(14)); }, false},
      {"a probe left without an answer", [&] { EXPECT_EQ(watch.look(at(19), false), Action::Probe); }, true},
      {"the page ended", [&] { EXPECT_EQ(watch.look(at(34), false), Action::End); }, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    EXPECT_EQ(watch.awaiting_answer(), s.awaiting);
  }
}

// The schedule the backend arms its timer by never lets a page go unlooked-at for long:
// looking only when due(), a page that never answers is ended within the limit and a
// spell of its last sign of life, and one that always answers is probed once a spell
// (at 5, 15, 35 and 55 s when the spell grows to 20 s).
TEST(PageWatch, LookingOnlyWhenDue) {
  struct Case {
    const char* name;
    bool answers;
    double ended_by;  // seconds; 0: never within the run
    int probes;       // within 60 s
    std::chrono::seconds longest = 5s;
  };
  const Case cases[] = {
      {"a page that never answers", false, 20, 1},
      {"a page that always answers", true, 0, 12},
      {"a page that never answers, the spell growing", false, 20, 1, 20s},
      {"a page left alone that always answers", true, 0, 4, 20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageWatch watch(15s, 5s, c.longest, at(0));
    int probes = 0, looks = 0;
    double ended = 0;
    for (auto now = watch.due(); now <= at(60) && ended == 0; now = watch.due()) {
      // A watch that is never done with a moment would keep the backend's timer at it.
      ASSERT_LT(++looks, 100) << "looked again and again at the same moment";
      const Action a = watch.look(now, false);
      if (a == Action::Probe) {
        ++probes;
        if (c.answers) watch.answered(watch.probe(), now);
      }
      if (a == Action::End) ended = std::chrono::duration<double>(now - at(0)).count();
    }
    EXPECT_EQ(ended, c.ended_by);
    EXPECT_EQ(probes, c.probes);
  }
}

}  // namespace
}  // namespace corvella::platform
