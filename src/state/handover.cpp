/*
 * Packs a launch's directory, arguments and activation into one byte string and unpacks it on the
 * receiving side. parse_payload cuts at the first NUL, repairs and splits the text before it, and
 * reads the named fields after it. Writing and reading share one field table and one value check,
 * so a new table row takes effect in both directions. The UTF-8 helpers share a scanner whose sign
 * tells good sequences from bad ones.
 */
#include "state/handover.hpp"

#include <array>

namespace corvella::state {
namespace {

using platform::LaunchActivation;

// The payload's extension fields after the first NUL, by name.
constexpr std::array<std::pair<std::string_view, std::string LaunchActivation::*>, 2> kActivationFields{{
    {"xdg-activation-token", &LaunchActivation::xdg_activation_token},
    {"desktop-startup-id", &LaunchActivation::startup_id},
}};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or the length of its maximal
// ill-formed subpart as a negative number (at least one byte).
int sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    // No sequence starts with 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) or
    // with 0xF5 and above (past U+10FFFF).
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // The k bytes accepted so far are the bad part. E2 82 41 fails at k = 2 and gives -2: the
    // first two bytes become one U+FFFD, and 41 is scanned afresh as a letter.
    if (!ok) return -k;
  }
  return need + 1;
}

}  // namespace

platform::InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id + "-sic", id + "-siw", id + "-sim"};
}

bool is_activation_value(std::string_view value) {
  if (value.empty() || value.size() > kMaxActivationBytes) return false;
  // Bytes from 0x80 up fail whether char is signed (negative, so below '!') or unsigned (above
  // '~').
  for (const char c : value)
    if (c < '!' || c > '~') return false;
  return true;
}

std::string build_payload(std::string_view cwd, const std::vector<std::string>& args,
                          const LaunchActivation& activation) {
  std::string out(cwd);
  for (const auto& a : args) {
    out += '|';
    out += a;
  }
  out += '\0';
  for (const auto& [name, field] : kActivationFields) {
    const std::string& value = activation.*field;
    // A NUL inside a value would end its field early and let the remainder read as another field,
    // so values are checked before writing too.
    if (!is_activation_value(value)) continue;
    out.append(name).append(1, '=').append(value).append(1, '\0');
  }
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, std::size_t(n)));
      i += std::size_t(n);
    } else {
      out.append(kReplacement);
      i += std::size_t(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += std::size_t(n);
  }
  return true;
}

namespace {

// "name=value" fields, each ended by a NUL (the last one may lack it).
LaunchActivation parse_activation(std::string_view rest) {
  LaunchActivation out;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    // Without a closing NUL the entry already reached the end, so nothing is left. Unguarded, npos
    // + 1 would wrap to 0 and the loop would read the same text forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    for (const auto& [known, field] : kActivationFields)
      if (name == known && (out.*field).empty() && is_activation_value(value)) out.*field = std::string(value);
  }
  return out;
}

}  // namespace

HandOver parse_payload(std::string_view data) {
  HandOver out;
  if (auto nul = data.find('\0'); nul != std::string_view::npos) {
    // Must come before `data` is cut down to its text part, which drops these bytes.
    out.activation = parse_activation(data.substr(nul + 1));
    data = data.substr(0, nul);
  }
  const std::string text = repair_utf8(data);
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    // Empty pieces are kept: "/d|a||b" gives the directory "/d" and the arguments "a", "" and "b".
    // Empty text gives an empty directory and no arguments.
    const auto bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) out.cwd = std::move(piece);
    else out.args.push_back(std::move(piece));
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace corvella::state
