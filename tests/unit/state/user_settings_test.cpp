// The user settings file: what each text reads as, the one log line for what is ignored,
// and write-backs that keep what they do not own.
#include "state/user_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "save_fixture.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using state::UserSettings;
using testing::slurp;

// An empty shortcut means switched off, which differs from a member that is absent: that one reads
// as Ctrl+Alt+N.
UserSettings with(std::optional<std::string> shortcut, double zoom) { return UserSettings{std::move(shortcut), zoom}; }
// Ctrl+Alt+N and zoom 1.0, as the cases below that set just one of the two members show.
const UserSettings kDefaults{};

struct ParseCase {
  const char* name;
  std::string text;
  UserSettings values;
  // Left empty together with unreadable, this means the wording belongs to the JSON parser, and
  // only the number of entries is checked.
  std::vector<std::string> problems;
  // True when the text as a whole is no settings object. A single bad member does not set it: the
  // other members still count.
  bool unreadable = false;
};

TEST(UserSettingsParse, Table) {
  const std::vector<ParseCase> cases = {
      {"empty object", "{}", kDefaults, {}},
      {"both set", R"({"quickAddShortcut": "Ctrl+Shift+K", "zoom": 1.5})", with("Ctrl+Shift+K", 1.5), {}},
      {"shortcut off", R"({"quickAddShortcut": null})", with(std::nullopt, 1.0), {}},
      {"integer zoom", R"({"zoom": 2})", with("Ctrl+Alt+N", 2.0), {}},
      {"zoom at the limits", R"({"zoom": 0.5})", with("Ctrl+Alt+N", 0.5), {}},
      {"zoom at the top", R"({"zoom": 3})", with("Ctrl+Alt+N", 3.0), {}},
      {"unknown members are not problems",
       R"({"theme": "dark", "zoom": 1.25, "x": [1, {"y": null}]})",
       with("Ctrl+Alt+N", 1.25),
       {}},
      // One bad value does not take the good one with it.
      {"zoom too large",
       R"({"zoom": 4.0, "quickAddShortcut": "Ctrl+Q"})",
       with("Ctrl+Q", 1.0),
       {"zoom: invalid value: floating point `4.0`, expected a zoom factor from 0.5 to 3"}},
      {"zoom too small",
       R"({"zoom": 0.25})",
       kDefaults,
       {"zoom: invalid value: floating point `0.25`, expected a zoom factor from 0.5 to 3"}},
      {"negative zoom",
       R"({"zoom": -1})",
       kDefaults,
       {"zoom: invalid value: integer `-1`, expected a zoom factor from 0.5 to 3"}},
      {"zoom as text", R"({"zoom": "150%"})", kDefaults, {"zoom: invalid type: string \"150%\", expected a number"}},
      {"shortcut as a number",
       R"({"quickAddShortcut": 5, "zoom": 2})",
       with("Ctrl+Alt+N", 2.0),
       {"quickAddShortcut: invalid type: integer `5`, expected a string or null"}},
      {"both bad, in table order",
       R"({"zoom": false, "quickAddShortcut": []})",
       kDefaults,
       {"quickAddShortcut: invalid type: sequence, expected a string or null",
        "zoom: invalid type: boolean `false`, expected a number"}},
      {"repeated member", R"({"zoom": 1.5, "zoom": 2})", kDefaults, {"duplicate field `zoom`"}},
      // The file as a whole.
      {"array", "[1]", kDefaults, {"invalid type: sequence, expected a settings object"}, true},
      {"string", "\"zoom\"", kDefaults, {"invalid type: string \"zoom\", expected a settings object"}, true},
      {"empty file", "", kDefaults, {}, true},
      {"trailing comma", R"({"zoom": 2,})", kDefaults, {}, true},
      {"comments are not JSON", "// mine\n{\"zoom\": 2}", kDefaults, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = state::parse_user_settings(c.text);
    EXPECT_EQ(r.values, c.values);
    EXPECT_EQ(r.unreadable, c.unreadable);
    if (c.unreadable && c.problems.empty()) {
      // The parser's own wording: one entry, whatever it says.
      EXPECT_EQ(r.problems.size(), 1u);
    } else {
      EXPECT_EQ(r.problems, c.problems);
    }
    // An unreadable text leaves an empty object as the document, so a later write starts from
    // nothing instead of from half-parsed content.
    if (c.unreadable) {
      EXPECT_EQ(r.document, support::json::Value(support::json::Value::Object{}));
    }
  }
}

// Members the settings do not own keep their place and value, and non-ASCII text is written as it
// is, not as escapes.
TEST(UserSettingsFormat, KeepsMemberOrderAndEndsWithANewline) {
  const auto r = state::parse_user_settings(R"({"b": [1, 2], "zoom": 1.25, "a": {"k": "ü"}})");
  EXPECT_EQ(state::format_user_settings(r.document),
            "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"zoom\": 1.25,\n  \"a\": {\n    \"k\": \"ü\"\n  }\n}\n");
}

// Works on a real settings.json in the test's folder. Each store made by store() reports into the
// same lines_, so a test that opens two stores sees the log of both.
class UserSettingsStoreTest : public testing::SaveFolder {
 protected:
  fs::path file() const { return dir_ / "settings.json"; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // store loads it.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  // The callback keeps a pointer to the fixture, which outlives the stores the tests hold as
  // locals.
  state::UserSettingsStore store() {
    return state::UserSettingsStore(file(), [this](const std::string& line) { lines_.push_back(line); });
  }
  std::vector<std::string> lines_;
};

TEST_F(UserSettingsStoreTest, AMissingFileGivesTheDefaultsSilently) {
  auto s = store();
  s.load();
  EXPECT_EQ(s.values(), kDefaults);
  EXPECT_TRUE(lines_.empty());
  // Loading does not create the file either; only a successful set does.
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// Problems are joined with "; " in the table order, shortcut before zoom, although the file has
// them the other way round. The ending says "for these" because readable members would still be
// used.
TEST_F(UserSettingsStoreTest, EverythingIgnoredIsReportedInOneLine) {
  write(R"({"zoom": 9, "quickAddShortcut": 1})");
  auto s = store();
  s.load();
  EXPECT_EQ(s.values(), kDefaults);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "settings: " + file().string() +
                ": quickAddShortcut: invalid type: integer `1`, expected a string or null; zoom: invalid "
                "value: integer `9`, expected a zoom factor from 0.5 to 3 (the defaults are used for these)");
}

TEST_F(UserSettingsStoreTest, FilesThatAreNotReadAtAll) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string says;
  };
  // The padded text passes the cap through its 11 characters of JSON around the filling: 65536 +
  // 11 = 65547 bytes. It is valid JSON, so only the size can be the reason for refusing it.
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(file()); }, ""},
      {"over the size cap", [&] { write("{\"pad\": \"" + std::string(state::kMaxSettingsFileSize, 'x') + "\"}"); },
       "is larger than 65536 bytes"},
      {"not JSON", [&] { write("zoom = 2"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a folder under this name, and the next case could not open a file
    // there for writing.
    fs::remove_all(file());
    lines_.clear();
    c.make();
    auto s = store();
    s.load();
    EXPECT_EQ(s.values(), kDefaults);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with("settings: " + file().string() + ": ")) << lines_[0];
    EXPECT_TRUE(lines_[0].ends_with(" (the defaults are used)")) << lines_[0];
    EXPECT_NE(lines_[0].find(c.says), std::string::npos) << lines_[0];
  }
}

// Setting a value writes the file at once. The changed member stays in its old position, members
// the store does not know survive with their nested content, and a whole number is written as 2.0.
TEST_F(UserSettingsStoreTest, AWriteChangesItsMemberAndKeepsTheRest) {
  write(R"({"theme": "dark", "zoom": 1.5, "quickAddShortcut": null, "later": {"n": 1}})");
  auto s = store();
  s.load();
  EXPECT_EQ(s.values(), with(std::nullopt, 1.5));
  ASSERT_TRUE(s.set_zoom(2.0));
  EXPECT_EQ(s.zoom(), 2.0);
  EXPECT_EQ(slurp(file()),
            "{\n  \"theme\": \"dark\",\n  \"zoom\": 2.0,\n  \"quickAddShortcut\": null,\n  \"later\": {\n    \"n\": "
            "1\n  }\n}\n");
  ASSERT_TRUE(s.set_quick_add_shortcut("Ctrl+Shift+Space"));
  // A fresh reading sees what was written; no temporary file is left behind.
  auto again = store();
  again.load();
  EXPECT_EQ(again.values(), with("Ctrl+Shift+Space", 2.0));
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

// A value that was ignored at load stays in the document: setting the zoom replaces "big", while
// the 7 is written back untouched, so a user's mistake is not silently erased.
TEST_F(UserSettingsStoreTest, ABadValueIsOverwrittenOnlyWhenItsMemberIsSet) {
  write(R"({"zoom": "big", "quickAddShortcut": 7})");
  auto s = store();
  s.load();
  ASSERT_TRUE(s.set_zoom(1.1));
  EXPECT_EQ(slurp(file()), "{\n  \"zoom\": 1.1,\n  \"quickAddShortcut\": 7\n}\n");
}

// A repeated zoom reads as the default, but both copies are still in the document. The write must
// leave a single one, or the next load would report the duplicate again.
TEST_F(UserSettingsStoreTest, RepeatedMembersCollapseIntoOneOnWrite) {
  write(R"({"zoom": 1.5, "a": 1, "zoom": 2})");
  auto s = store();
  s.load();
  ASSERT_TRUE(s.set_zoom(0.75));
  EXPECT_EQ(slurp(file()), "{\n  \"a\": 1,\n  \"zoom\": 0.75\n}\n");
}

TEST_F(UserSettingsStoreTest, OutOfRangeValuesAreRefusedAndNothingIsWritten) {
  auto s = store();
  s.load();
  // 0.49 and 3.01 lie just outside the limits of 0.5 and 3. NaN compares false with both limits,
  // so a check for "below or above" alone would let it through.
  for (double z : {0.49, 3.01, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(z);
    EXPECT_FALSE(s.set_zoom(z));
  }
  EXPECT_EQ(s.zoom(), 1.0);
  // The check comes before any write, so a refused value does not even create the file.
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(UserSettingsStoreTest, AnUnreadableFileIsSetAsideBeforeTheFirstWrite) {
  write("{\"zoom\": 2, oops");
  auto s = store();
  s.load();
  ASSERT_TRUE(s.set_zoom(1.5));
  // The second write must not set the file aside again: that would replace the user's broken text
  // in settings.json.invalid with the good file holding 1.5.
  ASSERT_TRUE(s.set_zoom(1.75));
  EXPECT_EQ(slurp(dir_ / "settings.json.invalid"), "{\"zoom\": 2, oops");
  EXPECT_EQ(slurp(file()), "{\n  \"zoom\": 1.75\n}\n");
  // One line for the reading, one for setting it aside.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "settings: " + file().string() + " could not be read and was kept as " +
                           (dir_ / "settings.json.invalid").string());
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json", "settings.json.invalid"}));
}

TEST_F(UserSettingsStoreTest, TheFolderIsCreatedOnTheFirstWrite) {
  const auto nested = dir_ / "config" / "app" / "settings.json";
  state::UserSettingsStore s(nested, [this](const std::string& line) { lines_.push_back(line); });
  s.load();
  // Switching the shortcut off is stored as an explicit null. Dropping the member instead would
  // bring Ctrl+Alt+N back at the next load.
  ASSERT_TRUE(s.set_quick_add_shortcut(std::nullopt));
  EXPECT_EQ(slurp(nested), "{\n  \"quickAddShortcut\": null\n}\n");
}

}  // namespace
}  // namespace corvella
