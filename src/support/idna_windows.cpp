// Windows: ToASCII through the system's IdnToAscii (normaliz/kernel32), which every
// Windows version has (icu.dll only since Windows 10 1903, and Wine has none).
// IdnToAscii works on whole names with DNS rules built in, so it gets one label at a
// time: empty and long ASCII labels are the URL parser's business, not errors. The
// strict checks (STD3 rules, hyphens, DNS lengths) are applied to its ASCII result.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/idna.hpp"
#include "support/win32_text.hpp"

namespace corvella::support::idna {
namespace {

// The label separators of UTS #46: full stop, ideographic, fullwidth and halfwidth.
bool is_separator(wchar_t c) { return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

std::vector<std::wstring_view> split_labels(std::wstring_view name) {
  std::vector<std::wstring_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      labels.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return labels;
}

std::string lower_ascii(std::wstring_view label) {
  std::string out;
  out.reserve(label.size());
  for (wchar_t c : label) out += c >= L'A' && c <= L'Z' ? char(c - L'A' + 'a') : char(c);
  return out;
}

bool is_ascii(std::wstring_view s) {
  return std::ranges::all_of(s, [](wchar_t c) { return c < 0x80; });
}

// An "xn--" label must hold valid Punycode.
bool decodes(std::wstring_view label) { return IdnToUnicode(0, label.data(), int(label.size()), nullptr, 0) > 0; }

std::optional<std::string> label_to_ascii(std::wstring_view label) {
  if (is_ascii(label)) {
    std::string out = lower_ascii(label);
    if (out.starts_with("xn--") && !decodes(label)) return std::nullopt;
    return out;
  }
  const int n = IdnToAscii(0, label.data(), int(label.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring ascii(std::size_t(n), L'\0');
  if (IdnToAscii(0, label.data(), int(label.size()), ascii.data(), n) != n) return std::nullopt;
  if (!is_ascii(ascii) || ascii.find(L'\0') != std::wstring::npos) return std::nullopt;
  return lower_ascii(ascii);
}

// UseSTD3ASCIIRules, CheckHyphens and VerifyDnsLength on the ASCII result.
bool passes_strict_rules(const std::string& name) {
  std::string_view rest = name;
  if (rest.ends_with('.')) rest.remove_suffix(1);  // the root label
  if (rest.empty() || rest.size() > 253) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('.', start), rest.size());
    const std::string_view label = rest.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (label.size() >= 4 && label.substr(2, 2) == "--" && !label.starts_with("xn--")) return false;
    const bool std3 =
        std::ranges::all_of(label, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    if (!std3) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain, bool strict) {
  if (domain.empty() || domain.size() > 0x3fffffff) return std::nullopt;
  // Not UTF-8: no name.
  const std::wstring wide = widen(domain, IllFormed::Refuse);
  if (wide.empty()) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto label : split_labels(wide)) {
    if (!first) out += '.';
    first = false;
    if (label.empty()) continue;
    auto ascii = label_to_ascii(label);
    if (!ascii) return std::nullopt;
    out += *ascii;
  }
  if (strict && !passes_strict_rules(out)) return std::nullopt;
  return out;
}

}  // namespace corvella::support::idna
