// The Windows end-to-end tests' own hands inside the Wine session: finds windows of the
// shell by class or title and sends them what the system or a user would.
//   win_probe.exe box <title> <yes|no|ok> <seconds>
//       waits for a message box with that title, prints "box <text>" (its text, newlines
//       as "\n") and presses the button ("no" on a box without one: OK); exit status 1
//       when none showed in time.
//   win_probe.exe endsession <window class>
//       the session end as Windows delivers it to a top-level window: WM_QUERYENDSESSION,
//       then WM_ENDSESSION (TRUE); prints "query <answer>"; status 1 without the window.
//   win_probe.exe hotkey <message-only window class> <id>
//       WM_HOTKEY <id> posted to that window, as the system posts it for a registered
//       hot key; prints "hotkey posted" ("hotkey none" and status 1 without the window).
//   win_probe.exe holdhotkey <seconds>
//       another program holding Ctrl+Alt+N: RegisterHotKey, "held 1" (or "held 0 <error>"
//       and status 1), then keeps it that long.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "support/win32_text.hpp"

namespace {

using corvella::support::narrow;

std::wstring text_of(HWND hwnd) {
  std::wstring text(std::size_t(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(std::size_t(GetWindowTextW(hwnd, text.data(), int(text.size()))));
  return text;
}

struct BoxSearch {
  const wchar_t* title;
  HWND found = nullptr;
};

HWND find_box(const wchar_t* title) {
  BoxSearch search{title};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<BoxSearch*>(data);
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, int(std::size(cls)));
        if (std::wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(hwnd) || text_of(hwnd) != s->title) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int box(const wchar_t* title, const wchar_t* answer, int seconds) {
  const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds) * 1000;
  HWND hwnd = nullptr;
  while (!(hwnd = find_box(title))) {
    if (GetTickCount64() > end) {
      std::puts("box none");
      return 1;
    }
    Sleep(100);
  }
  // The message is the box's static text that is not an icon.
  std::wstring text;
  for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, int(std::size(cls)));
    const std::wstring t = text_of(child);
    if (std::wcscmp(cls, L"Static") == 0 && !t.empty()) text += t;
  }
  std::string line = narrow(text);
  for (std::size_t i = 0; (i = line.find('\n', i)) != std::string::npos;) line.replace(i, 1, "\\n");
  std::printf("box %s\n", line.c_str());
  std::fflush(stdout);
  // "no" on a box that asks nothing is its only button.
  int id = std::wcscmp(answer, L"yes") == 0 ? IDYES : std::wcscmp(answer, L"no") == 0 ? IDNO : IDOK;
  if (!GetDlgItem(hwnd, id)) id = IDOK;
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(hwnd, id)));
  return 0;
}

int end_session(const wchar_t* cls) {
  HWND hwnd = FindWindowW(cls, nullptr);
  if (!hwnd) {
    std::puts("query none");
    return 1;
  }
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000, &answer);
  std::printf("query %d\n", int(answer));
  std::fflush(stdout);
  DWORD_PTR ignored = 0;
  // The process may end while it answers.
  SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000, &ignored);
  return 0;
}

int post_hot_key(const wchar_t* cls, int id) {
  HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, cls, nullptr);
  if (!hwnd) {
    std::puts("hotkey none");
    return 1;
  }
  PostMessageW(hwnd, WM_HOTKEY, WPARAM(id), MAKELPARAM(MOD_CONTROL | MOD_ALT, 'N'));
  std::puts("hotkey posted");
  return 0;
}

int hold_hot_key(int seconds) {
  if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'N')) {
    std::printf("held 0 %lu\n", GetLastError());
    return 1;
  }
  std::puts("held 1");
  std::fflush(stdout);
  Sleep(DWORD(seconds) * 1000);
  UnregisterHotKey(nullptr, 1);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wcscmp(argv[1], L"box") == 0) return box(argv[2], argv[3], _wtoi(argv[4]));
  if (argc == 3 && std::wcscmp(argv[1], L"endsession") == 0) return end_session(argv[2]);
  if (argc == 4 && std::wcscmp(argv[1], L"hotkey") == 0) return post_hot_key(argv[2], _wtoi(argv[3]));
  if (argc == 3 && std::wcscmp(argv[1], L"holdhotkey") == 0) return hold_hot_key(_wtoi(argv[2]));
  std::fputs(
      "usage: win_probe box <title> <yes|no|ok> <seconds> | endsession <class> | hotkey <class> <id> |"
      " holdhotkey <seconds>\n",
      stderr);
  return 2;
}
