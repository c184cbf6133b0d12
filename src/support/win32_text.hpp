#pragma once
// Text at the edge of the Windows API, the one copy for every Windows source (the shell's
// backend, the WinHTTP client, the IDN calls, the installers' helper): UTF-8 to UTF-16 and
// back, and the system's text for an error code. Included by Windows sources only.
#include <windows.h>

#include <string>
#include <string_view>

namespace corvella::support {

// What a conversion does with ill-formed input (a lone surrogate, a broken UTF-8
// sequence): Replace puts U+FFFD in its place, Refuse gives an empty result.
enum class IllFormed { Replace, Refuse };

inline std::wstring widen(std::string_view utf8, IllFormed ill_formed = IllFormed::Replace) {
  if (utf8.empty()) return {};
  const DWORD flags = ill_formed == IllFormed::Refuse ? MB_ERR_INVALID_CHARS : 0;
  const int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view wide, IllFormed ill_formed = IllFormed::Replace) {
  if (wide.empty()) return {};
  const DWORD flags = ill_formed == IllFormed::Refuse ? WC_ERR_INVALID_CHARS : 0;
  const int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A NUL-terminated string the system handed out; none reads as empty.
inline std::string narrow(const wchar_t* wide) { return wide ? narrow(std::wstring_view(wide)) : std::string(); }

// The system's text for a Win32 error code, without the line break and full stop it ends
// with; "error <code>" when the system has none. `module`: a DLL whose own message table
// is asked first (WinHTTP's codes are in winhttp.dll's).
inline std::string system_message(DWORD code, HMODULE module = nullptr) {
  wchar_t* raw = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  std::string text = n && raw ? narrow(std::wstring_view(raw, n)) : std::string();
  // NOTE: FormatMessage's buffer is the caller's to give back with LocalFree.
  if (raw) LocalFree(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace corvella::support
