#include "support/file_name.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

TEST(SafeFileName, KeepsOnlyOnePlainEntry) {
  struct Case {
    std::string suggested, expected;
  };
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {"Übersicht 2024.xlsx", "Übersicht 2024.xlsx"},
      {"../../.bashrc", "bashrc"},  // no climbing out, no hidden file
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {" . hidden", "hidden"},
      {"a\nb\rc\x1b[2J.txt", "a_b_c_[2J.txt"},
      {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
      {"name.", "name."},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
  EXPECT_EQ(safe_file_name("", "export"), "export");
}

TEST(SafeFileName, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
  const std::string longest = std::string(300, 'a') + ".pdf";
  const std::string cut = safe_file_name(longest);
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  // "é" is two bytes: a cut never leaves half of one.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "é";
  const std::string cut2 = safe_file_name(accents);
  EXPECT_LE(cut2.size(), 200u);
  EXPECT_EQ(cut2.size() % 2, 0u);
}

TEST(UniqueFileName, NumbersBeforeTheExtension) {
  struct Case {
    std::set<std::string> existing;
    std::string name, expected;
  };
  const Case cases[] = {
      {{}, "a.csv", "a.csv"},
      {{"a.csv"}, "a.csv", "a (2).csv"},
      {{"a.csv", "a (2).csv", "a (3).csv"}, "a.csv", "a (4).csv"},
      {{"README"}, "README", "README (2)"},
      {{"x.tar.gz"}, "x.tar.gz", "x.tar (2).gz"},
      {{"a (2).csv"}, "a.csv", "a.csv"},
  };
  for (const auto& c : cases) {
    auto taken = [&](std::string_view n) { return c.existing.contains(std::string(n)); };
    EXPECT_EQ(unique_file_name(c.name, taken), c.expected) << c.name;
  }
  EXPECT_EQ(unique_file_name("a", [](std::string_view) { return true; }, 50), "");
}

}  // namespace
}  // namespace corvella::support
