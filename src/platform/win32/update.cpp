// Windows services of the updater: the installer launch, the restart, the
// process's own arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "platform/os.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {
namespace {

using win32::system_message;
using win32::widen;

// One argument as CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') out.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, L'\\');
  return out + L"\"";
}

}  // namespace

std::string_view os_name() { return "windows"; }

Result<void> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line = quote_argument(program.wstring());
  for (const auto& a : args) line += L" " + quote_argument(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return fail(system_message(GetLastError()));
  // Nothing waits for the program: its handles go at once.
  const win32::OwnedHandle thread(pi.hThread), process(pi.hProcess);
  return {};
}

Result<void> replace_executable(const std::filesystem::path& source, const std::filesystem::path& target) {
  // NOTE: a running executable cannot be overwritten on Windows, but it can be
  // renamed away; the installers do this work here, so this is only the
  // crash-safe copy for completeness.
  const std::filesystem::path temp = target.parent_path() / (target.filename().wstring() + L".update");
  if (!CopyFileW(source.c_str(), temp.c_str(), FALSE)) return fail(system_message(GetLastError()));
  {
    const win32::OwnedFile file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get())) {
      const DWORD err = GetLastError();
      DeleteFileW(temp.c_str());
      return fail(system_message(err));
    }
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(temp.c_str());
    return fail(system_message(err));
  }
  return {};
}

Result<void> launch_installer(const std::filesystem::path& file, const std::string& parameters) {
  const std::wstring wparams = widen(parameters);
  // NOTE: ShellExecuteW answers with a number above 32 when it started the program;
  // otherwise the thread's last error says why (a SmartScreen or antivirus refusal, a
  // declined elevation, a file gone).
  SetLastError(ERROR_SUCCESS);
  const auto started =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), wparams.c_str(), nullptr, SW_SHOW));
  if (started > 32) return {};
  DWORD code = GetLastError();
  // The few SE_ERR_ numbers below 32 that matter share their values with system codes.
  if (code == ERROR_SUCCESS) code = started > 0 ? DWORD(started) : DWORD(ERROR_NOT_ENOUGH_MEMORY);
  return fail(system_message(code));
}

}  // namespace corvella::platform
