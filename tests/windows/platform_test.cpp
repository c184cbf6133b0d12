// The Win32 OS services, run for real (under Wine here). The opener only ever gets the
// test scheme the prefix registers: an unknown scheme would stop Wine at a dialog.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../unit/platform/accelerator_cases.hpp"
#include "platform/notifications.hpp"
#include "platform/os.hpp"
#include "platform/toast_xml.hpp"
#include "platform/win32/backend.hpp"
#include "platform/win32/badge.hpp"

namespace corvella::platform {
namespace {

namespace fs = std::filesystem;

// The checks go from handle to use: each result is asserted to hold a value before it is
// dereferenced, so a failure prints the service's own message instead of reading an empty result.
TEST(Win32Os, KnowsItsExecutableAndTheRoamingAppDataFolder) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error().message;
  // The name is compared exactly, so renaming the test's build target means changing this string
  // too.
  EXPECT_EQ(exe->filename(), "platform_win32_test.exe");
  EXPECT_TRUE(fs::is_regular_file(*exe));

  const auto root = app_config_root();
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_TRUE(root->is_absolute()) << root->string();
  EXPECT_TRUE(fs::is_directory(*root)) << root->string();
  const char* appdata = std::getenv("APPDATA");
  // This has to stop the test when the variable is unset, because the next line builds a path from
  // the pointer and streams it.
  ASSERT_NE(appdata, nullptr);
  // equivalent asks the file system whether both paths reach the same folder, so a difference in
  // letter case or slashes does not matter.
  EXPECT_TRUE(fs::equivalent(*root, appdata)) << root->string() << " vs " << appdata;
}

// A file that cannot be opened reads as an empty string, which the opener test's polling loop
// takes as "not written yet". Binary mode keeps a carriage return in the text, so the trimming has
// to strip it along with newlines and spaces.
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
  // A record left by an earlier run would end the polling at once with old text. The error_code
  // overload keeps a failed removal from throwing.
  fs::remove(record, ec);
  const std::string url = "corvella-test:open?item=42";
  const auto opened = open_url(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // The handler runs on its own; give it a moment to write what it got.
  std::string got;
  // Up to 200 rounds of 50 ms give the handler at least ten seconds, and the loop ends early at
  // the first non-empty read. On a timeout got stays empty and the comparison below fails.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read_trimmed(record);
  }
  EXPECT_EQ(got, url);
  fs::remove(record, ec);
}

TEST(Win32Opener, RefusesUrlsWithNulBeforeAskingTheShell) {
  // The length is spelled out because a view built from the bare literal would stop at the NUL
  // after 15 characters. The 17 are the 14 of "corvella-test:" plus 'a', the NUL and 'b'.
  const auto r = open_url(std::string_view("corvella-test:a\0b", 17));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the URL contains a NUL character");
}

// The backend hands each toast to the notifier as the identity and the finished
// document, off the caller's thread (Wine has no toast runtime: a recorder stands in).
class RecordingNotifier final : public ToastNotifier {
 public:
  // Runs on whichever thread delivers the toast, so it stores that thread's id for the test to
  // compare with its own.
  void show(const std::string& identity, const std::string& xml) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(identity, xml, std::this_thread::get_id());
    changed_.notify_all();
  }
  // Blocks until at least n toasts have arrived or 60 seconds pass. A timeout returns whatever is
  // there, so callers must check the size before indexing. The result is a copy made under the
  // lock, which lets the caller sort and read it while show may still run.
  std::vector<std::tuple<std::string, std::string, std::thread::id>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return shown_.size() >= n; });
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. The tuple order of identity, document, thread id is also the sort order the
  // toast test depends on.
  std::vector<std::tuple<std::string, std::string, std::thread::id>> shown_;
};

TEST(Win32Toast, TheNotifierGetsTheIdentityAndTheEscapedDocument) {
  auto recorder = std::make_shared<RecordingNotifier>();
  // Must come before the first show_toast so that both toasts reach the recorder.
  set_toast_notifier(recorder);
  const std::string identity = "com.tarnwick.corvella";
  show_toast(Toast{"Corvella", identity, "Standup <now>", "Room \"4\" & 5",
                   ToastSound{"Alarm2", ToastSoundKind::Looping, "alarm-clock-elapsed"}});
  // The opposite case to the first toast: an empty body still yields a text element, and no sound
  // yields a silent audio element.
  show_toast(Toast{"Corvella", identity, "Quiet", "", std::nullopt});
  auto shown = recorder->wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  // Sorting makes the checks independent of delivery order. The identities are equal, so the
  // documents decide, and they first differ at "Quiet" against "Standup", which puts the quiet one
  // at index 0.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::get<0>(shown[0]), identity);
  EXPECT_EQ(std::get<1>(shown[0]),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>Quiet</text><text></text>"
            "<text></text></binding></visual><audio silent=\"true\"/></toast>");
  // The looping kind shows up in the event name, while the loop attribute stays false. The sound's
  // third field, "alarm-clock-elapsed", must not appear in this document.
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

// The pixels of a bitmap as 0x00RRGGBB, rows top to bottom.
std::vector<std::uint32_t> pixels_of(HBITMAP bitmap, int size) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  // A negative height asks for rows from the top down, so that index y * size + x is row y as seen
  // on screen.
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits each pixel fills one uint32_t and rows need no padding, so size * size elements
  // hold the whole image.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> out(std::size_t(size) * size);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, UINT(size), out.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // GetDIBits returns the number of rows it copied. Anything short of all of them yields an empty
  // vector, which the caller's size assertions catch.
  if (rows != size) out.clear();
  // Clears the top byte, which may carry alpha, so 0xFFD92D20 compares equal to 0xD92D20.
  for (auto& p : out) p &= 0xFFFFFF;
  return out;
}

TEST(Win32Badge, DrawsARoundRedBadgeWithItsLabelAndClearCorners) {
  for (const auto& [label, size] : {std::tuple{"7", 16}, std::tuple{"99+", 16}, std::tuple{"42", 32}}) {
    SCOPED_TRACE(std::string(label) + " at " + std::to_string(size));
    const auto icon = win32::render_badge_icon(label, size);
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon.get(), &info));
    // GetIconInfo made copies of both bitmaps, the caller's to delete.
    const win32::OwnedBitmap mask_bitmap(info.hbmMask), colour_bitmap(info.hbmColor);
    const auto mask = pixels_of(info.hbmMask, size);
    const auto colour = pixels_of(info.hbmColor, size);
    ASSERT_EQ(mask.size(), std::size_t(size) * size);
    ASSERT_EQ(colour.size(), mask.size());
    const auto at = [size](int x, int y) { return std::size_t(y) * size + x; };
    // Outside the circle the icon lets the taskbar button through; inside it is drawn.
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{size - 1, 0}, std::pair{0, size - 1}, std::pair{size - 1, size - 1}}) {
      EXPECT_NE(mask[at(x, y)], 0u) << "corner " << x << "," << y;
      EXPECT_EQ(colour[at(x, y)], 0u) << "corner " << x << "," << y;
    }
    EXPECT_EQ(mask[at(size / 2, size / 2)], 0u);
    const auto red = std::count(colour.begin(), colour.end(), 0xD92D20u);
    const auto light = std::count_if(colour.begin(), colour.end(), [](std::uint32_t p) {
      return (p >> 16 & 0xFF) > 0xF0 && (p >> 8 & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0;
    });
    EXPECT_GT(red, size * size / 4) << "the badge's disc";
    EXPECT_GT(light, 0) << "the label";
  }
}

TEST(Win32Badge, NothingToDrawForAnEmptySize) { EXPECT_FALSE(win32::render_badge_icon("1", 0)); }

// The Win32 menus bind the keys of the shared accelerator table.
TEST(Win32Accelerator, BindsTheKeysOfTheSharedTable) {
  for (const auto& c : testing::accelerator_cases()) {
    SCOPED_TRACE(std::string(c.text));
    const auto a = platform::parse_accelerator(c.text);
    // A row with an error text only has to be refused by the parser; there is no value to convert,
    // so the rest is skipped.
    if (!c.error.empty()) {
      EXPECT_FALSE(a);
      continue;
    }
    ASSERT_TRUE(a);
    const auto w = win32::win32_accelerator(*a);
    EXPECT_EQ(w.key, c.virtual_key);
    // The modifiers are compared with the parsed accelerator, so these three lines check only the
    // conversion, while the key is checked against the table.
    EXPECT_EQ(w.ctrl, a->has(platform::kControl));
    EXPECT_EQ(w.shift, a->has(platform::kShift));
    EXPECT_EQ(w.alt, a->has(platform::kAlt));
  }
}

// No window yet: the menu is checked before anything native is built.
TEST(Win32Menu, RefusesWhatTheTableRefusesWithTheOneError) {
  auto app = platform::make_application({});
  testing::expect_menu_follows_the_table(*app);
}

// Every ProcessFailed kind as the shell hears of it (what each then takes is the portable
// policy's, tested with it): the page's own process and the browser process are the shell's
// to recover, the helpers WebView2 brings back itself; a kind newer than the SDK is a helper.
TEST(Win32ProcessFailed, EachKindAndReasonIsAFailureOfTheShellsOwn) {
  using std::nullopt;
  struct Case {
    // A plain int, so that a row can hold 42, which is not one of the named kinds.
    int kind;
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
    ProcessFailure expected;
  };
  // The reason changes the outcome only for the render process rows: out of memory gives
  // MemoryLimit, terminated gives Terminated, and the others Crashed. A browser exit stays
  // BrowserExited even when it ran out of memory.
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, nullopt, ProcessFailure::BrowserExited},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY,
       ProcessFailure::BrowserExited},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, nullopt, ProcessFailure::Crashed},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED,
       ProcessFailure::Crashed},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY,
       ProcessFailure::MemoryLimit},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED,
       ProcessFailure::Terminated},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED,
       ProcessFailure::Crashed},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, nullopt, ProcessFailure::Unresponsive},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
       ProcessFailure::FrameProcessExited},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, nullopt, ProcessFailure::OtherProcess},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, nullopt, ProcessFailure::OtherProcess},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
       ProcessFailure::OtherProcess},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED, nullopt, ProcessFailure::OtherProcess},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED, nullopt, ProcessFailure::OtherProcess},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, nullopt, ProcessFailure::OtherProcess},
      {42, nullopt, ProcessFailure::OtherProcess},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row; -1 in the
  // message marks a row without a reason.
  for (const auto& c : cases)
    EXPECT_EQ(win32::process_failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND(c.kind), c.reason), c.expected)
        << "kind " << c.kind << " reason " << (c.reason ? int(*c.reason) : -1);
}

// The one UTF-8/UTF-16 pair, both ways; ill-formed text is replaced, or refused when the
// caller asks for exact text (the IDN names, the working folder).
TEST(Win32Text, ConvertsBothWaysAndReplacesOrRefusesIllFormedText) {
  using win32::IllFormed;
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"Corvella", L"Corvella"},
      {"Gr\u00FC\u00DFe \u20AC", L"Gr\u00FC\u00DFe \u20AC"},           // the build's narrow literals are UTF-8
      {"\U0001F600", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},  // one character, two UTF-16 units
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},              // a NUL is text like any other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(win32::widen(c.utf8), c.utf16);
    EXPECT_EQ(win32::narrow(c.utf16), c.utf8);
    EXPECT_EQ(win32::widen(c.utf8, IllFormed::Refuse), c.utf16);
    EXPECT_EQ(win32::narrow(c.utf16, IllFormed::Refuse), c.utf8);
  }
  EXPECT_EQ(win32::narrow(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(win32::narrow(L"Corvella"), "Corvella");

  const std::string broken_utf8 = "x\xFFy";
  const std::wstring lone_surrogate{L'x', wchar_t(0xD800), L'y'};
  EXPECT_EQ(win32::widen(broken_utf8, IllFormed::Refuse), L"");
  EXPECT_EQ(win32::narrow(lone_surrogate, IllFormed::Refuse), "");
  // Replaced, never cut short: what follows the bad unit is still there.
  const std::wstring widened = win32::widen(broken_utf8);
  EXPECT_TRUE(widened.size() >= 3 && widened.front() == L'x' && widened.back() == L'y') << widened.size();
  const std::string narrowed = win32::narrow(lone_surrogate);
  EXPECT_TRUE(narrowed.size() >= 3 && narrowed.front() == 'x' && narrowed.back() == 'y') << narrowed;
}

TEST(Win32Text, TheSystemsErrorTextWithoutItsEndingOrTheCodeWhenItHasNone) {
  for (const DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED)}) {
    const std::string text = win32::system_message(code);
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::string_view(".\r\n ").find(text.back()), std::string_view::npos);
    EXPECT_NE(text, "error " + std::to_string(code));
  }
  // A customer code (bit 29) no message table has.
  EXPECT_EQ(win32::system_message(0x2000ABCD), "error 536914893");
  EXPECT_EQ(win32::system_message(0x2000ABCD, GetModuleHandleW(L"kernel32.dll")), "error 536914893");
}

// An event source as WebView2's objects are: add_ hands out a token, remove_ takes it back.
class FakeSource final : public IUnknown {
 public:
  using Handler = ICoreWebView2ZoomFactorChangedEventHandler;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT add_Changed(Handler* handler, EventRegistrationToken* token) {
    if (refuse) return E_FAIL;
    handler->AddRef();
    handlers.emplace_back(++last, handler);
    token->value = last;
    return S_OK;
  }
  HRESULT remove_Changed(EventRegistrationToken token) {
    removed.push_back(token.value);
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if (it->first != token.value) continue;
      Handler* handler = it->second;
      handlers.erase(it);
      handler->Release();
      return S_OK;
    }
    return E_INVALIDARG;
  }
  void raise() {
    for (auto [token, handler] : std::vector(handlers)) handler->Invoke(nullptr, nullptr);
  }

  ULONG refs = 1;
  bool refuse = false;
  std::int64_t last = 0;
  std::vector<std::pair<std::int64_t, Handler*>> handlers;
  std::vector<std::int64_t> removed;  // tokens, in the order they came back
};

TEST(Win32Subscriptions, EveryHandlerIsRemovedWithItsOwnTokenOnceAndTheSourceLetGo) {
  FakeSource source;
  std::vector<int> ran;
  {
    win32::Subscriptions subscriptions;
    const auto subscribe = [&](int n) {
      return subscriptions.add(&source, &FakeSource::add_Changed, &FakeSource::remove_Changed,
                               IID_ICoreWebView2ZoomFactorChangedEventHandler,
                               [&ran, n](ICoreWebView2Controller*, IUnknown*) {
                                 ran.push_back(n);
                                 return S_OK;
                               });
    };
    const auto first = subscribe(1), second = subscribe(2), third = subscribe(3);
    EXPECT_TRUE(first && second && third && first != second && second != third);
    source.refuse = true;
    EXPECT_EQ(subscribe(4), 0u);  // refused: nothing kept, nothing to remove
    source.refuse = false;

    subscriptions.remove(second);
    subscriptions.remove(second);  // once only
    source.raise();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    subscriptions.clear();  // the others, in the order they were added
    EXPECT_EQ(source.removed, (std::vector<std::int64_t>{2, 1, 3}));
    EXPECT_TRUE(source.handlers.empty());
    (void)subscribe(5);
  }  // the set goes: its last handler with it
  EXPECT_EQ(source.removed, (std::vector<std::int64_t>{2, 1, 3, 4}));
  EXPECT_TRUE(source.handlers.empty());
  EXPECT_EQ(source.refs, 1u);  // no reference to the source left behind
}

// A download's handler removes itself when the download ends, and still finishes its work.
TEST(Win32Subscriptions, AHandlerThatRemovesItselfRunsToItsEnd) {
  FakeSource source;
  win32::Subscriptions subscriptions;
  auto id = std::make_shared<win32::Subscriptions::Id>(0);
  std::string said;
  *id = subscriptions.add(
      &source, &FakeSource::add_Changed, &FakeSource::remove_Changed, IID_ICoreWebView2ZoomFactorChangedEventHandler,
      [&subscriptions, &said, id, text = std::string("finished")](ICoreWebView2Controller*, IUnknown*) {
        subscriptions.remove(*id);
        said = text;  // the handler's own state, after its registration went
        return S_OK;
      });
  source.raise();
  EXPECT_EQ(said, "finished");
  EXPECT_TRUE(source.handlers.empty());
  source.raise();  // removed: never again
  EXPECT_EQ(source.removed, (std::vector<std::int64_t>{1}));
}

}  // namespace
}  // namespace corvella::platform
