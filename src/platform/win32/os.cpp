// Windows OS services: the roaming application-data folder, the executable's path and
// the environment.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/os.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wname = win32::widen(name);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return win32::narrow(value);
}

void attach_parent_console() {
  // Output already redirected (a pipe or a file) is kept as it is.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // NOTE: the C runtime's streams of a GUI program point nowhere until reopened.
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
}

Result<std::filesystem::path> app_config_root() {
  win32::CoTaskMem<wchar_t> path;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, path.out());
  if (FAILED(hr) || !path) return fail("the roaming application-data folder is unknown");
  return std::filesystem::path(path.get());
}

Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return fail("cannot read the executable's path");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // truncated: long path
  }
}

}  // namespace corvella::platform
