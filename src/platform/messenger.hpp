#pragma once
// The page side of the bridge transport: one script for every backend (js/messenger.js),
// completed with the backend's own transport and the transport's size limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvella::platform {

// `transport` is a JavaScript expression for a function that takes deliver(id, text)
// (the shell's channel messages go there) and returns send(address, detail, settle,
// fail), or null when the shell's end is missing from the page. A call larger than
// `max_bytes` (UTF-8, sender's address and a separator included; 0: no limit) is
// answered with `too_large` in the page, without crossing.
std::string messenger_script(std::string_view transport, std::size_t max_bytes, std::string_view too_large);

}  // namespace corvella::platform
