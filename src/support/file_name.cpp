#include "support/file_name.hpp"

#include <algorithm>

namespace corvella::support {
namespace {

constexpr std::size_t kMaxBytes = 200;

// Where the extension starts ("name.tar.gz" keeps ".gz"); npos if there is none.
std::size_t extension_at(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return std::string_view::npos;
  return dot;
}

// Cuts to at most `bytes` without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Bytes of a UTF-8 sequence starting with `lead`, or 0 if it cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code point of a well-formed sequence at `at` (of `length` bytes), or -1.
long decode(std::string_view text, std::size_t at, std::size_t length) {
  if (length == 0 || at + length > text.size()) return -1;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0);
  long cp = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  static constexpr long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

// Characters no name may hold: controls (C0, DEL, C1), line and paragraph separators
// (a name reaches headers and notification text), the bidirectional overrides that make
// "txt.exe" read as "exe.txt", and what Windows file systems refuse.
bool refused(long cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
  static constexpr std::string_view kWindows = "<>:\"|?*/\\";
  return cp < 0x80 && kWindows.find(char(cp)) != std::string_view::npos;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, with any extension.
bool device_name(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL"})
    if (upper == d) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string safe_file_name(std::string_view suggested, std::string_view fallback) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (std::size_t at = 0; at < suggested.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(suggested[at]));
    const long cp = decode(suggested, at, length);
    if (cp < 0 || refused(cp)) {
      name.push_back('_');
      at += cp < 0 ? 1 : length;
      continue;
    }
    name.append(suggested.substr(at, length));
    at += length;
  }
  // No hidden file, no "." or "..", and no trailing dot or space (Windows drops them, and
  // the name created would not be the one checked).
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (device_name(name)) name.insert(name.begin(), '_');
  if (name.size() > kMaxBytes) {
    const auto ext = extension_at(name);
    const std::string tail = ext == std::string::npos ? std::string() : name.substr(ext);
    name = std::string(cut_utf8(name, kMaxBytes - tail.size())) + tail;
  }
  return name.empty() ? std::string(fallback) : name;
}

std::string unique_file_name(std::string_view name, const std::function<bool(std::string_view)>& taken, int max_tries) {
  if (!taken(name)) return std::string(name);
  const auto ext = extension_at(name);
  const std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
  const std::string_view tail = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
  for (int n = 2; n <= max_tries; ++n) {
    std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(tail);
    if (!taken(candidate)) return candidate;
  }
  return {};
}

}  // namespace corvella::support
