// Stand-in for the Windows shell in installer tests: records how it was started
// and exits. It carries the bundle-type marker like the real executable, so the
// packaging step can mark it.
//
// Started with --stay, it runs like the shell instead: it owns the shell's hand-over
// window and quits (exit 0) when that window gets WM_CLOSE; with --stubborn it owns the
// window too but ignores the request, as a copy that does not quit.
//
// Each launch appends one line to %LOCALAPPDATA%\corvella-standin\launches.log:
//   <argument count>|<hex of argument 1 in UTF-8>|<hex of argument 2>|...
// (the program path itself not included).
// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/win32/com.hpp"

extern "C" __attribute__((used)) const char corvella_bundle_marker[28] = "corvella.bundle-type.v1=NSS";

namespace {

using corvella::platform::win32::LocalMem;
using corvella::platform::win32::narrow;
using corvella::platform::win32::OwnedFile;

bool stubborn = false;

LRESULT CALLBACK hand_over_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    if (!stubborn) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int run_like_the_shell(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &hand_over_proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"com.tarnwick.corvella-sic";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, wc.lpszClassName,
                              L"com.tarnwick.corvella-siw", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;
  SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(WS_POPUP | WS_VISIBLE));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  const LocalMem<wchar_t*> args(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!args) return 1;
  wchar_t** argv = args.get();
  if (argc == 2 && (lstrcmpW(argv[1], L"--stay") == 0 || lstrcmpW(argv[1], L"--stubborn") == 0)) {
    stubborn = lstrcmpW(argv[1], L"--stubborn") == 0;
    return run_like_the_shell(instance);
  }
  std::string line = std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) {
    line += '|';
    for (unsigned char c : narrow(argv[i])) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      line += hex;
    }
  }
  line += "\n";

  wchar_t base[MAX_PATH];
  if (!GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH)) return 1;
  std::wstring dir = std::wstring(base) + L"\\corvella-standin";
  CreateDirectoryW(dir.c_str(), nullptr);
  const OwnedFile f(CreateFileW((dir + L"\\launches.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return 1;
  DWORD written = 0;
  WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  return 0;
}
