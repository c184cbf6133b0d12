// POSIX only: what can be planted in a folder (links, FIFOs, devices) is never followed,
// opened for writing or waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "save_fixture.hpp"
#include "state/services.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using Links = testing::SaveFolder;

TEST_F(Links, TheStateFileIsNeverAFifoOrADevice) {
  const std::string record = R"({"main": [1280, 800, 160, 90, 150, 80, false, true, false, false]})";
  std::ofstream(dir_ / "real.json") << record;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::size_t records;
  };
  const Case cases[] = {
      // Would block the start for ever if opened the ordinary way.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, 0},
      // Would grow the process without end if read to its end.
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 0},
      {"a link to a FIFO",
       [this](const fs::path& p) {
         ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir_ / "fifo", p);
       },
       0},
      {"a dangling link", [this](const fs::path& p) { fs::create_symlink(dir_ / "nowhere", p); }, 0},
      // A user's own link to their file (dotfiles kept elsewhere) is what it says.
      {"a link to a regular file", [this](const fs::path& p) { fs::create_symlink(dir_ / "real.json", p); }, 1},
  };
  for (const auto& c : cases) {
    const auto file = dir_ / c.name / ".window-state.json";
    fs::create_directories(file.parent_path());
    c.make(file);
    EXPECT_EQ(state::load_window_states(file).size(), c.records) << c.name;
  }
}

TEST_F(Links, ANewFileIsNeverCreatedThroughALink) {
  const auto elsewhere = dir_ / "elsewhere";
  const auto folder = dir_ / "Downloads";
  fs::create_directories(elsewhere);
  fs::create_directories(folder);
  fs::create_symlink(elsewhere / "x.csv", folder / "link.csv");         // dangling
  fs::create_symlink(elsewhere, folder / "dir.csv");                    // to a folder
  fs::create_symlink(elsewhere / "y.csv", folder / "engine.csv.part");  // under the companion name
  struct Case {
    std::string suggested, companion, created;
  };
  const Case cases[] = {
      {"link.csv", "", "link (2).csv"},
      {"dir.csv", "", "dir (2).csv"},
      {"engine.csv", ".part", "engine (2).csv"},
  };
  for (const auto& c : cases) {
    auto made = platform::claim_new_file(folder, c.suggested, c.companion);
    ASSERT_TRUE(made) << c.suggested;
    EXPECT_EQ(made->filename().string(), c.created) << c.suggested;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "something was created through a link";
  EXPECT_FALSE(fs::exists(folder / "engine.csv")) << "the half-claimed name was not given back";
  platform::remove_file(folder / "link.csv");
  EXPECT_FALSE(fs::is_symlink(folder / "link.csv"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace corvella
