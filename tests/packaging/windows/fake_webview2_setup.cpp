// Stands in for Microsoft's Evergreen Bootstrapper (MicrosoftEdgeWebview2Setup.exe) in
// installer tests: records its command line in %LOCALAPPDATA%\corvella-standin\bootstrapper.log
// and registers a per-user runtime the way the real one does (the client key's "pv").
#include <windows.h>

#include <string>

#include "platform/win32/com.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t base[MAX_PATH];
  if (!GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH)) return 1;
  const std::wstring dir = std::wstring(base) + L"\\corvella-standin";
  CreateDirectoryW(dir.c_str(), nullptr);
  {
    const corvella::platform::win32::OwnedFile f(CreateFileW((dir + L"\\bootstrapper.log").c_str(), FILE_APPEND_DATA,
                                                             FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return 1;
    const std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
    DWORD written = 0;
    WriteFile(f.get(), line.data(), DWORD(line.size() * sizeof(wchar_t)), &written, nullptr);
  }
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 1;
  const wchar_t version[] = L"131.0.2903.70";
  RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
  RegCloseKey(key);
  return 0;
}
