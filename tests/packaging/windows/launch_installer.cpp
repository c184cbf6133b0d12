// Starts an installer the way the updater does: ShellExecuteW with the verb "open",
// no owner window, no working folder, SW_SHOW, and the parameter text exactly as
// given. launch_installer.exe <installer> <file holding the UTF-8 parameter text>
// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE f = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  std::string utf8(1 << 16, '\0');
  DWORD n = 0;
  ReadFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &n, nullptr);
  CloseHandle(f);
  utf8.resize(n);
  std::wstring params(utf8.size() + 1, L'\0');
  const int len = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), params.data(),
                                      static_cast<int>(params.size()));
  params.resize(len);
  const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", argv[1], params.c_str(), nullptr, SW_SHOW));
  return rc > 32 ? 0 : 1;
}
