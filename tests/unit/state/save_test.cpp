// The crash-safe replacement of the state file: a save replaces the file whole and leaves
// nothing behind; failures keep the old file. (save_kill_test.cpp kills savers on POSIX.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.hpp"
#include "save_fixture.hpp"
#include "state/window_state.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

using testing::slurp;
using Save = testing::SaveFolder;

TEST_F(Save, ReplacesTheFileAndLeavesNoTemporaryFile) {
  const auto file = dir_ / ".window-state.json";
  ASSERT_TRUE(platform::replace_file(file, "old"));
  ASSERT_TRUE(platform::replace_file(file, "new content"));
  EXPECT_EQ(slurp(file), "new content");
  EXPECT_EQ(entries(), std::vector<std::string>{".window-state.json"});
  EXPECT_EQ(platform::read_file(file), "new content");
  EXPECT_FALSE(platform::read_file(dir_ / "missing"));
}

TEST_F(Save, AFailureKeepsTheOldContentAndRemovesTheTemporaryFile) {
  // The target is a folder with something in it: the rename fails after the write.
  const auto target = dir_ / "busy";
  fs::create_directories(target / "inside");
  auto r = platform::replace_file(target, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cannot replace"), std::string::npos) << r.error().message;
  EXPECT_EQ(entries(), std::vector<std::string>{"busy"});
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // No folder at all: nothing is created.
  EXPECT_FALSE(platform::replace_file(dir_ / "no-such-folder" / "f", "x"));
  EXPECT_EQ(entries(), std::vector<std::string>{"busy"});
}

}  // namespace
}  // namespace corvella
