// What the installer tests ask of Windows itself, under Wine:
//   setup_probe.exe version FILE         the file's version resource, one "Name=value" a line
//                                        (FILEVERSION and PRODUCTVERSION first, as a.b.c.d)
//   setup_probe.exe wait-window SECONDS  exit 0 once the shell's hand-over window exists
//   setup_probe.exe hold FILE STOPFILE   keep FILE open without sharing writes (as a program
//                                        using it would) until STOPFILE exists; prints "held"
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/com.hpp"

namespace {

void print_utf8(const std::wstring& line) { std::printf("%s\n", corvella::platform::win32::narrow(line).c_str()); }

int version(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (!size) return 1;
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file, 0, size, data.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    auto numbers = [](DWORD ms, DWORD ls) {
      return std::to_wstring(HIWORD(ms)) + L"." + std::to_wstring(LOWORD(ms)) + L"." + std::to_wstring(HIWORD(ls)) +
             L"." + std::to_wstring(LOWORD(ls));
    };
    print_utf8(L"FILEVERSION=" + numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    print_utf8(L"PRODUCTVERSION=" + numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  }
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &len) && value)
      print_utf8(std::wstring(name) + L"=" + value);
  }
  return 0;
}

int wait_window(int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (FindWindowW(L"com.tarnwick.corvella-sic", L"com.tarnwick.corvella-siw")) return 0;
    Sleep(100);
  }
  return 1;
}

int hold(const wchar_t* file, const wchar_t* stop) {
  const corvella::platform::win32::OwnedFile h(
      CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  while (GetFileAttributesW(stop) == INVALID_FILE_ATTRIBUTES) Sleep(100);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"version" && argc == 3) return version(argv[2]);
  if (what == L"wait-window" && argc == 3) return wait_window(_wtoi(argv[2]));
  if (what == L"hold" && argc == 4) return hold(argv[2], argv[3]);
  return 2;
}
