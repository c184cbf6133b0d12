/*
 * Checks how a suggested file name is turned into one that can stand as a single folder entry and
 * inside a header. safe_file_name gets raw names, among them paths, control bytes, broken UTF-8
 * and overlong text, and the tables compare its result exactly. unique_file_name needs no real
 * folder: it learns which names are in use through a callback, here backed by a set.
 */
#include "support/file_name.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

TEST(SafeFileName, KeepsOnlyOnePlainEntry) {
  // These are std::string because a const char* would end at the zero byte inside the nul case.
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
      {"name.", "name"},  // Windows drops a trailing dot: the name checked is the name made
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
  EXPECT_EQ(safe_file_name("", "export"), "export");
}

TEST(SafeFileName, NothingThatBreaksAHeaderALineOrAWindowsFolder) {
  struct Case {
    const char* name;
    std::string suggested, expected;
  };
  // A refused character that decodes gives one underscore, so the two-byte NEL yields `a_b.txt`;
  // undecodable input gives one per byte, so FF C0 AF yields three. The split literals keep a hex
  // escape from swallowing the `b` after it.
  const Case cases[] = {
      {"a newline (a header would end there)", "tasks\n.csv", "tasks_.csv"},
      {"CR LF and a header after it", "a.csv\r\nSet-Cookie: x=1", "a.csv__Set-Cookie_ x=1"},
      {"quotes and semicolons of a header parameter", "a\";b.csv", "a_;b.csv"},
      {"C1 control (NEL)",
       "a\xC2\x85"
       "b.txt",
       "a_b.txt"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b.txt",
       "a_b.txt"},
      {"right-to-left override hiding .exe", "invoice\xE2\x80\xAEtxt.exe", "invoice_txt.exe"},
      {"bytes that are not UTF-8",
       "a\xFF\xC0\xAF"
       "b.csv",
       "a___b.csv"},
      {"a lone continuation byte", "\x80x.csv", "_x.csv"},
      {"UTF-16 surrogate encoded in UTF-8", "a\xED\xA0\x80.csv", "a___.csv"},
      {"Windows reserved characters", "a<b>c:d|e?f*.csv", "a_b_c_d_e_f_.csv"},
      {"a device name", "CON", "_CON"},
      {"a device name with an extension", "nul.txt", "_nul.txt"},
      {"COM1 to COM9", "com7.csv", "_com7.csv"},
      {"COM10 is no device", "COM10.csv", "COM10.csv"},
      {"trailing dots and spaces", "report . . ", "report"},
      {"four-byte characters stay", "\xF0\x9F\x93\x8A chart.png", "\xF0\x9F\x93\x8A chart.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.name;
}

TEST(SafeFileName, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
  const std::string longest = std::string(300, 'a') + ".pdf";
  const std::string cut = safe_file_name(longest);
  // The limit includes the extension: 196 letters plus `.pdf` make 200 bytes.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  // "é" is two bytes: a cut never leaves half of one.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "é";
  const std::string cut2 = safe_file_name(accents);
  EXPECT_LE(cut2.size(), 200u);
  // An odd size would mean that half of a two-byte character was kept.
  EXPECT_EQ(cut2.size() % 2, 0u);
}

TEST(UniqueFileName, NumbersBeforeTheExtension) {
  struct Case {
    std::set<std::string> existing;
    std::string name, expected;
  };
  // The number goes before the last dot, and counting starts at 2. A free name is returned
  // unchanged even when a numbered sibling exists.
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
  // When every candidate is taken the result is empty, so a caller must check for that before
  // using it.
  EXPECT_EQ(unique_file_name("a", [](std::string_view) { return true; }, 50), "");
}

}  // namespace
}  // namespace corvella::support
