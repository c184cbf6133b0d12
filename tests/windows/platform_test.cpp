// The Win32 OS services, run for real (under Wine here). The opener only ever gets the
// test scheme the prefix registers: an unknown scheme would stop Wine at a dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os.hpp"

namespace corvella::platform {
namespace {

namespace fs = std::filesystem;

TEST(Win32Os, KnowsItsExecutableAndTheRoamingAppDataFolder) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error().message;
  EXPECT_EQ(exe->filename(), "platform_win32_test.exe");
  EXPECT_TRUE(fs::is_regular_file(*exe));

  const auto root = app_config_root();
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_TRUE(root->is_absolute()) << root->string();
  EXPECT_TRUE(fs::is_directory(*root)) << root->string();
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_TRUE(fs::equivalent(*root, appdata)) << root->string() << " vs " << appdata;
}

std::string read_trimmed(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(Win32Opener, HandsTheUrlToTheRegisteredHandler) {
  const fs::path record = "C:\\corvella-opened.txt";
  std::error_code ec;
  fs::remove(record, ec);
  const std::string url = "corvella-test:open?item=42";
  const auto opened = open_url(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // The handler runs on its own; give it a moment to write what it got.
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read_trimmed(record);
  }
  EXPECT_EQ(got, url);
  fs::remove(record, ec);
}

TEST(Win32Opener, RefusesUrlsWithNulBeforeAskingTheShell) {
  const auto r = open_url(std::string_view("corvella-test:a\0b", 17));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the URL contains a NUL character");
}

}  // namespace
}  // namespace corvella::platform
