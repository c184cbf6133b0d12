// A named pipe where the settings file should be: refused at once, never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "save_fixture.hpp"
#include "state/user_settings.hpp"

namespace corvella {
namespace {

using UserSettingsPipe = testing::SaveFolder;

TEST_F(UserSettingsPipe, APipeIsNotReadAndNotWaitedOn) {
  const auto file = dir_ / "settings.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  std::vector<std::string> lines;
  state::UserSettingsStore s(file, [&](const std::string& line) { lines.push_back(line); });
  s.load();
  EXPECT_EQ(s.values(), state::UserSettings{});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "settings: " + file.string() + ": " + file.string() + " is not a regular file (the defaults are used)");
}

}  // namespace
}  // namespace corvella
