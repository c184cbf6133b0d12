// Starts an installer the way the updater does: ShellExecuteW with the verb "open",
// no owner window, no working folder, SW_SHOW, and the parameter text exactly as
// given. launch_installer.exe <installer> <file holding the UTF-8 parameter text>
// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/win32/com.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::string utf8(1 << 16, '\0');
  DWORD n = 0;
  {
    const corvella::platform::win32::OwnedFile f(
        CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return 2;
    ReadFile(f.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &n, nullptr);
  }
  utf8.resize(n);
  // As the updater has it: the shell's own conversion.
  const std::wstring params = corvella::platform::win32::widen(utf8);
  const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", argv[1], params.c_str(), nullptr, SW_SHOW));
  return rc > 32 ? 0 : 1;
}
