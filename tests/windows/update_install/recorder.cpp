// Stands in for an installer or msiexec.exe: writes the command line it was started
// with, as UTF-8, to the file named by CORVELLA_RECORD (inherited from the launcher).
#include <windows.h>

#include <string>

#include "platform/win32/com.hpp"

int wmain() {
  const std::string utf8 = corvella::support::narrow(GetCommandLineW());
  wchar_t record[MAX_PATH * 4];
  const DWORD got = GetEnvironmentVariableW(L"CORVELLA_RECORD", record, DWORD(std::size(record)));
  if (got == 0 || got >= std::size(record)) return 2;
  // Written under a temporary name and renamed, so a reader never sees half of it.
  const std::wstring temp = std::wstring(record) + L".part";
  DWORD wrote = 0;
  BOOL ok = FALSE;
  {
    const corvella::platform::win32::OwnedFile f(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return 3;
    ok = WriteFile(f.get(), utf8.data(), DWORD(utf8.size()), &wrote, nullptr);
  }  // closed before the rename
  if (!ok || wrote != utf8.size()) return 4;
  return MoveFileExW(temp.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
