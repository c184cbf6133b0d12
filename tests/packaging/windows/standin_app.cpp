// Stand-in for the Windows shell in installer tests: records how it was started
// and exits. It carries the bundle-type marker like the real executable, so the
// packaging step can mark it.
//
// Each launch appends one line to %LOCALAPPDATA%\corvella-standin\launches.log:
//   <argument count>|<hex of argument 1 in UTF-8>|<hex of argument 2>|...
// (the program path itself not included).
// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

extern "C" __attribute__((used)) const char corvella_bundle_marker[28] = "corvella.bundle-type.v1=NSS";

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 1;
  std::string line = std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) {
    line += '|';
    for (unsigned char c : utf8(argv[i])) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      line += hex;
    }
  }
  line += "\n";
  LocalFree(argv);

  wchar_t base[MAX_PATH];
  if (!GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH)) return 1;
  std::wstring dir = std::wstring(base) + L"\\corvella-standin";
  CreateDirectoryW(dir.c_str(), nullptr);
  HANDLE f = CreateFileW((dir + L"\\launches.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
  return 0;
}
