// Windows: ToASCII through the system's IdnToAscii (normaliz/kernel32), which every
// Windows version has. The URL flags it has no switch for are applied around it.
#include <windows.h>

#include <string>
#include <string_view>

#include "support/idna.hpp"

namespace corvella::support::idna {
namespace {

std::optional<std::wstring> to_utf16(std::string_view utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain, bool strict) {
  if (domain.empty() || domain.size() > 0x3fffffff) return std::nullopt;
  const auto wide = to_utf16(domain);
  if (!wide) return std::nullopt;
  const DWORD flags = strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int n = IdnToAscii(flags, wide->data(), int(wide->size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring ascii(std::size_t(n), L'\0');
  if (IdnToAscii(flags, wide->data(), int(wide->size()), ascii.data(), n) != n) return std::nullopt;
  std::string out;
  out.reserve(ascii.size());
  for (wchar_t c : ascii) {
    if (c == L'\0' || c >= 0x80) return std::nullopt;
    out += c >= L'A' && c <= L'Z' ? char(c - L'A' + 'a') : char(c);
  }
  return out;
}

}  // namespace corvella::support::idna
