// Windows: a URL goes to the handler the user registered for its scheme, through the
// shell's default action. The handler runs on its own; nothing here waits for it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace corvella::platform {
namespace {

std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Owns the buffer FormatMessageW allocates.
struct LocalBuffer {
  wchar_t* text = nullptr;
  ~LocalBuffer() {
    if (text) LocalFree(text);
  }
};

std::string system_message(DWORD code) {
  LocalBuffer buffer;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer.text), 0, nullptr);
  std::wstring_view text(buffer.text ? buffer.text : L"", n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.remove_suffix(1);
  if (text.empty()) return "os error " + std::to_string(code);
  return to_utf8(text);
}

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
  const std::wstring file = to_utf16(url);
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;           // no flags
  info.lpVerb = nullptr;    // the handler's default action
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  return fail(system_message(GetLastError()));
}

}  // namespace corvella::platform
