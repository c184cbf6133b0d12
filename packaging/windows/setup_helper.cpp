// What the NSIS installer and the MSI package need beyond their own languages, in one small
// DLL that scripts/package-windows.sh builds with mingw-w64 and both carry:
//
//   close_running_copy(wait_ms)   asks the running shell to quit and waits for its process
//                                 (NSIS calls it through its System plugin)
//   CloseRunningCopy(install)     the same as an immediate MSI custom action
//   RemoveUserData(install)       MSI custom action: removes the user's Corvella data
//
// The running copy is found through its single-instance hand-over window, which takes
// WM_CLOSE as a request to quit by the shell's ordinary quit path (state saved, exit 0).
// The names are the application identifier's and must stay in step with the shell's.
// windows.h first: the others build on its types.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <string>

#include "platform/win32/com.hpp"

namespace {

using corvella::platform::win32::CoTaskMem;
using corvella::platform::win32::OwnedHandle;

constexpr wchar_t kHandOverClass[] = L"com.tarnwick.corvella-sic";
constexpr wchar_t kHandOverTitle[] = L"com.tarnwick.corvella-siw";
constexpr wchar_t kIdentifier[] = L"com.tarnwick.corvella";
// How long the copy may take to save its state and end.
constexpr DWORD kQuitWaitMs = 20'000;
// How long the copy's window may take to take the request (a hung copy does not).
constexpr UINT kAnswerMs = 5'000;

constexpr wchar_t kStillRunning[] =
    L"Corvella is still running and did not close.\r\n\r\n"
    L"Quit Corvella (its tray icon, then Quit) and try again.";
constexpr wchar_t kUnreachable[] =
    L"Corvella is running in a way this installer cannot close (for example as administrator).\r\n\r\n"
    L"Quit Corvella (its tray icon, then Quit) and try again.";

enum class Outcome : int {
  Gone = 0,          // no copy runs (any that ran has ended)
  StillRunning = 1,  // a copy was asked and has not ended in time
  Unreachable = 2,   // a copy runs that this process may not ask or wait for
};

Outcome close_copy(DWORD wait_ms) {
  const ULONGLONG give_up = GetTickCount64() + wait_ms;
  for (;;) {
    HWND window = FindWindowW(kHandOverClass, kHandOverTitle);
    if (!window) return Outcome::Gone;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process) return Outcome::Unreachable;
    DWORD_PTR ignored = 0;
    SetLastError(ERROR_SUCCESS);
    if (!SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &ignored) &&
        GetLastError() == ERROR_ACCESS_DENIED) {
      // NOTE: a copy of higher integrity (run as administrator) does not take messages
      // from this one.
      return Outcome::Unreachable;
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < give_up ? DWORD(give_up - now) : 0;
    const DWORD waited = WaitForSingleObject(process.get(), left);
    if (waited != WAIT_OBJECT_0) return Outcome::StillRunning;
    // Ended. Another copy may have taken its place meanwhile: look again.
  }
}

void log_line(MSIHANDLE install, const std::wstring& text) {
  PMSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
}

// Shows `text` with Retry and Cancel when the installation has a user interface; true
// when the user chose Retry. A quiet installation answers nothing: false.
bool ask_retry(MSIHANDLE install, const wchar_t* text) {
  PMSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, text);
  const int answer =
      MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONEXCLAMATION), record);
  return answer == IDRETRY;
}

bool remove_tree(const std::wstring& folder) {
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // SHFileOperation wants the list ended by two NULs.
  std::wstring from = folder + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  CoTaskMem<wchar_t> path;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, path.out())) || !path) return {};
  return path.get();
}

}  // namespace

// 0: no copy runs any more; 1: a copy did not quit within `wait_ms`; 2: a copy runs that
// cannot be asked.
extern "C" __declspec(dllexport) int close_running_copy(DWORD wait_ms) { return int(close_copy(wait_ms)); }

extern "C" __declspec(dllexport) UINT __stdcall CloseRunningCopy(MSIHANDLE install) {
  for (;;) {
    const Outcome outcome = close_copy(kQuitWaitMs);
    if (outcome == Outcome::Gone) return ERROR_SUCCESS;
    const wchar_t* text = outcome == Outcome::StillRunning ? kStillRunning : kUnreachable;
    log_line(install, std::wstring(L"CloseRunningCopy: ") + text);
    if (!ask_retry(install, text)) return ERROR_INSTALL_FAILURE;
  }
}

// Only when the package is removed for good (not replaced by an upgrade) and the user asked
// for it with REMOVEUSERDATA=1: the sign-in and pages' storage (local app data) and the
// window state and settings (roaming app data). A failure is logged and does not stop the
// removal.
extern "C" __declspec(dllexport) UINT __stdcall RemoveUserData(MSIHANDLE install) {
  for (const auto* id : {&FOLDERID_LocalAppData, &FOLDERID_RoamingAppData}) {
    const std::wstring base = known_folder(*id);
    if (base.empty()) continue;
    const std::wstring folder = base + L"\\" + kIdentifier;
    if (!remove_tree(folder)) log_line(install, L"RemoveUserData: cannot remove " + folder);
  }
  return ERROR_SUCCESS;
}
