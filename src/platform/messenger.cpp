/*
 * Builds the page script by appending an argument list to the embedded script, which must
 * therefore end as a callable expression.
 */
#include "platform/messenger.hpp"

#include <nlohmann/json.hpp>

extern const unsigned char corvella_script_messenger_js[];
extern const std::size_t corvella_script_messenger_js_size;

namespace corvella::platform {

std::string messenger_script(std::string_view transport, std::size_t max_bytes, std::string_view too_large) {
  const std::string_view shared(reinterpret_cast<const char*>(corvella_script_messenger_js),
                                corvella_script_messenger_js_size);
  std::string text;
  // Punctuation, quotes and a 20-digit limit take 31 bytes; escapes may still grow the string.
  text.reserve(shared.size() + transport.size() + too_large.size() + 32);
  text.append(shared);
  // The line break ends a comment the transport's text may end with.
  text.append("(").append(transport).append("\n, ").append(std::to_string(max_bytes)).append(", ");
  // Dumping as JSON quotes and escapes the message; invalid UTF-8 becomes U+FFFD instead of
  // throwing.
  text.append(nlohmann::json(too_large).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  text.append(");\n");
  return text;
}

}  // namespace corvella::platform
