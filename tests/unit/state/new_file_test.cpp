// Files the shell reads or makes in folders others can write to: a state file read only
// when it is a regular file of a sane size, and new files (downloads) created exclusively
// under a free, safe name. (new_file_links_test.cpp adds links, FIFOs and devices on POSIX.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "save_fixture.hpp"
#include "state/services.hpp"
#include "state/window_state.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using Files = testing::SaveFolder;

// The temporary stream is flushed and closed at the end of the statement, so a reader that follows
// sees the full text. Binary mode keeps the byte count exact, which the size cap cases depend on.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Holds a single window label, so a file that was read yields exactly one record.
const std::string kRecord = R"({"main": [1280, 800, 160, 90, 150, 80, false, true, false, false]})";

TEST_F(Files, TheStateFileIsReadOnlyWhenRegularAndSmall) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool read;
  };
  // The padding is the cap minus the record's own length, in trailing spaces that JSON allows. The
  // file thus lands exactly on the cap, and one more space takes it over while the content stays
  // valid, leaving size as the only reason to refuse it.
  const Case cases[] = {
      {"a record", [](const fs::path& p) { write(p, kRecord); }, true},
      {"padded to exactly the cap",
       [](const fs::path& p) { write(p, kRecord + std::string(state::kMaxStateFileBytes - kRecord.size(), ' ')); },
       true},
      {"one byte past the cap",
       [](const fs::path& p) { write(p, kRecord + std::string(state::kMaxStateFileBytes - kRecord.size() + 1, ' ')); },
       false},
      {"a folder of that name", [](const fs::path& p) { fs::create_directories(p / "x"); }, false},
      {"missing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a folder named after it, so no case finds a file made by another.
    const auto file = dir_ / c.name / ".window-state.json";
    fs::create_directories(file.parent_path());
    c.make(file);
    // A refused or missing file gives an empty result, not an error.
    EXPECT_EQ(state::load_window_states(file).size(), c.read ? 1u : 0u) << c.name;
  }
}

TEST_F(Files, NewFilesAreClaimedUnderAFreeSafeNameAndNeverOverAnExistingOne) {
  write(dir_ / "report.csv", "old");
  write(dir_ / "taken.csv.wkdownload", "engine's");
  struct Case {
    const char* name;
    std::string suggested, companion;
    std::string created;
  };
  // The cases share one folder and their files stay there, so the created names must differ. A
  // taken name gets its number before the extension: "report.csv" becomes "report (2).csv".
  const Case cases[] = {
      {"free", "tasks.csv", "", "tasks.csv"},
      {"an existing file keeps its content", "report.csv", "", "report (2).csv"},
      {"a newline in the name", "a\nb.csv", "", "a_b.csv"},
      {"a path climbs nowhere", "../../escape.csv", "", "escape.csv"},
      {"the companion name is taken", "taken.csv", ".wkdownload", "taken (2).csv"},
  };
  for (const auto& c : cases) {
    auto made = platform::claim_new_file(dir_, c.suggested, c.companion);
    ASSERT_TRUE(made) << c.name << ": " << made.error().message;
    EXPECT_EQ(made->filename().string(), c.created) << c.name;
    // The claim leaves an empty file behind, which is what holds the name.
    EXPECT_TRUE(fs::is_regular_file(*made) && fs::file_size(*made) == 0) << c.name;
    // A companion name must be free for the claim to succeed, yet no companion file may remain
    // afterwards. It is the full file name plus the suffix, as in "taken (2).csv.wkdownload".
    if (!c.companion.empty()) {
      EXPECT_FALSE(fs::exists(made->string() + c.companion)) << c.name;
    }
  }
  std::ifstream in(dir_ / "report.csv");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.csv"));
  // Unlike claim_new_file, this call tries only the exact name and reports Exists when it is
  // taken.
  const auto exists = platform::create_new_file(dir_, "report.csv");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().kind, Error::Kind::Exists);
  const auto no_folder = platform::claim_new_file(dir_ / "missing", "x.csv");
  ASSERT_FALSE(no_folder);
  // Exists means a name is taken; a missing folder has to be told apart from that, since no other
  // name would help.
  EXPECT_NE(no_folder.error().kind, Error::Kind::Exists);
}

}  // namespace
}  // namespace corvella
