// Stands in for an installer or msiexec.exe: writes the command line it was started
// with, as UTF-8, to the file named by CORVELLA_RECORD (inherited from the launcher).
#include <windows.h>

#include <string>

int wmain() {
  const wchar_t* line = GetCommandLineW();
  const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), n, nullptr, nullptr);
  wchar_t record[MAX_PATH * 4];
  const DWORD got = GetEnvironmentVariableW(L"CORVELLA_RECORD", record, DWORD(std::size(record)));
  if (got == 0 || got >= std::size(record)) return 2;
  // Written under a temporary name and renamed, so a reader never sees half of it.
  const std::wstring temp = std::wstring(record) + L".part";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD wrote = 0;
  const BOOL ok = WriteFile(f, utf8.data(), DWORD(utf8.size()), &wrote, nullptr);
  CloseHandle(f);
  if (!ok || wrote != utf8.size()) return 4;
  return MoveFileExW(temp.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
