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

}  // namespace

std::string safe_file_name(std::string_view suggested, std::string_view fallback) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    name.push_back(u < 0x20 || u == 0x7f ? '_' : c);
  }
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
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
