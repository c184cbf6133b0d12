// A process killed at any moment of a save leaves either the old or the new complete
// state file (POSIX: fork and SIGKILL).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/files.hpp"
#include "save_fixture.hpp"
#include "state/window_state.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

using testing::slurp;
using SaveKilled = testing::SaveFolder;

// A child saves two different state files in turn, as fast as it can; it is killed with
// SIGKILL at a random moment, 100 times. The file must then be one of the two, whole.
TEST_F(SaveKilled, AtRandomMomentsTheFileIsAlwaysTheOldOrTheNewCompleteJson) {
  const auto file = dir_ / ".window-state.json";
  state::RecordMap a, b;
  for (int i = 0; i < 300; ++i) {
    a["window-" + std::to_string(i)] = {1280, 800, i, i, 0, 0, false, true, false, false};
    b["window-" + std::to_string(i)] = {640, 480, -i, -i, i, i, true, false, true, true};
  }
  const std::string texts[] = {state::format_state_file(a), state::format_state_file(b)};
  ASSERT_TRUE(platform::replace_file(file, texts[0]));
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delay_us(0, 30'000);
  int kept_old = 0, took_new = 0;
  for (int round = 0; round < 100; ++round) {
    const std::string before = slurp(file);
    const unsigned next = before == texts[0] ? 1 : 0;  // each round starts by saving the other one
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned n = next;; ++n) (void)platform::replace_file(file, texts[n % 2]);
    }
    usleep(useconds_t(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string now = slurp(file);
    const bool old_or_new = now == texts[0] || now == texts[1];
    ASSERT_TRUE(old_or_new) << "round " << round << ": " << now.size() << " bytes";
    ASSERT_TRUE(state::parse_state_file(now)) << "round " << round;
    ++(now == before ? kept_old : took_new);
  }
  // Both outcomes turned up, so kills landed before, during and after saves.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(took_new, 0);
}

}  // namespace
}  // namespace corvella
