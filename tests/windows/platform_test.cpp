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
#include <tuple>
#include <vector>
#include <algorithm>

#include <condition_variable>
#include <mutex>

#include "platform/notifications.hpp"
#include "platform/os.hpp"
#include "platform/toast_xml.hpp"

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

// The backend hands each toast to the notifier as the identity and the finished
// document, off the caller's thread (Wine has no toast runtime: a recorder stands in).
class RecordingNotifier final : public ToastNotifier {
 public:
  void show(const std::string& identity, const std::string& xml) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(identity, xml, std::this_thread::get_id());
    changed_.notify_all();
  }
  std::vector<std::tuple<std::string, std::string, std::thread::id>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return shown_.size() >= n; });
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::tuple<std::string, std::string, std::thread::id>> shown_;
};

TEST(Win32Toast, TheNotifierGetsTheIdentityAndTheEscapedDocument) {
  auto recorder = std::make_shared<RecordingNotifier>();
  set_toast_notifier(recorder);
  const std::string identity = "com.tarnwick.corvella";
  show_toast(Toast{"Corvella", identity, "Standup <now>", "Room \"4\" & 5",
                   ToastSound{"Alarm2", ToastSoundKind::Looping, "alarm-clock-elapsed"}});
  show_toast(Toast{"Corvella", identity, "Quiet", "", std::nullopt});
  auto shown = recorder->wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::get<0>(shown[0]), identity);
  EXPECT_EQ(std::get<1>(shown[0]),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>Quiet</text><text></text>"
            "<text></text></binding></visual><audio silent=\"true\"/></toast>");
  EXPECT_EQ(std::get<1>(shown[1]),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>Standup &lt;now&gt;</text>"
            "<text></text><text>Room &quot;4&quot; &amp; 5</text></binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm2\" loop=\"false\"/></toast>");
  for (const auto& s : shown) EXPECT_NE(std::get<2>(s), std::this_thread::get_id());
}

TEST(Win32Toast, IdentityIsTheIdentifierOutsideADevelopmentFolder) {
  const auto id = toast_identity("com.tarnwick.corvella");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(*id, "com.tarnwick.corvella");
}

}  // namespace
}  // namespace corvella::platform
