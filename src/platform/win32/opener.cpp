// Windows: a URL goes to the handler the user registered for its scheme, through the
// shell's default action. The handler runs on its own; nothing here waits for it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {
namespace {

// NOTE: ShellExecuteEx may hand the request to shell extensions that are COM objects,
// so the calling thread needs COM. A thread that already chose another apartment
// keeps it (RPC_E_CHANGED_MODE), and only a successful initialisation is undone.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

}  // namespace

Result<void> open_url(std::string_view url) {
  // A NUL would cut the URL short after the page's URL was checked in full.
  if (url.find('\0') != std::string_view::npos) return fail("the URL contains a NUL character");
  const std::wstring file = win32::widen(url);
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;         // no flags
  info.lpVerb = nullptr;  // the handler's default action
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  return fail(win32::system_message(GetLastError()));
}

}  // namespace corvella::platform
