#pragma once
// The hand-over from a second launch to the running copy: the names of the per-log-on
// objects, the marker and the payload ("dir|arg0|arg1…" and a final NUL byte).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"

namespace corvella::state {

// dwData of the hand-over message; anything else sent to the hand-over endpoint is ignored.
inline constexpr std::uint32_t kHandOverMarker = 1542;

// The three object names: the identifier followed by "-sic", "-siw" and "-sim".
platform::InstanceNames instance_names(std::string_view identifier);

// What a second launch handed over.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The working directory, "|", then the arguments joined with "|", then one NUL byte.
// Nothing is escaped: a "|" inside a piece reads back as a separator.
std::string build_payload(std::string_view cwd, const std::vector<std::string>& args);

// Reads up to the first NUL (not the length that came with the data), decodes UTF-8 with
// every ill-formed sequence replaced by U+FFFD, and splits at every "|": the first piece
// is the directory, the rest, possibly none, are the arguments.
HandOver parse_payload(std::string_view data);

// UTF-8 with each maximal ill-formed subpart replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (an unreadable directory is handed over as "").
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvella::state
