#pragma once
// The hand-over from a second launch to the running copy: the names of the per-log-on
// objects, the marker and the payload ("dir|arg0|arg1…" and a final NUL byte).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/types.hpp"

namespace corvella::state {

// dwData of the hand-over message; anything else sent to the hand-over endpoint is ignored.
inline constexpr std::uint32_t kHandOverMarker = 1542;

// The three object names: the identifier followed by "-sic", "-siw" and "-sim".
platform::InstanceNames instance_names(std::string_view identifier);

// What a second launch handed over.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;
  platform::LaunchActivation activation;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// Longest activation token or startup id handed over; longer ones are dropped.
inline constexpr std::size_t kMaxActivationBytes = 512;

// The working directory, "|", then the arguments joined with "|", then one NUL byte.
// Nothing is escaped: a "|" inside a piece reads back as a separator. The launch's
// activation follows the NUL as "name=value" fields, each ended by a NUL
// ("xdg-activation-token", "desktop-startup-id"): a copy that reads only up to the first
// NUL never sees them, and they can never read as an argument. Empty or malformed
// values are left out.
std::string build_payload(std::string_view cwd, const std::vector<std::string>& args,
                          const platform::LaunchActivation& activation = {});

// Reads the text up to the first NUL (not the length that came with the data), decodes
// UTF-8 with every ill-formed sequence replaced by U+FFFD, and splits at every "|": the
// first piece is the directory, the rest, possibly none, are the arguments. After that
// NUL, known activation fields with a well-formed value are read (the first of each
// name counts); anything else there is skipped.
HandOver parse_payload(std::string_view data);

// Whether `value` can be an activation token or startup id: 1 to kMaxActivationBytes
// printable ASCII characters, no space.
bool is_activation_value(std::string_view value);

// UTF-8 with each maximal ill-formed subpart replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (an unreadable directory is handed over as "").
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvella::state
