#include "platform/messenger.hpp"

#include <nlohmann/json.hpp>

extern const unsigned char corvella_script_messenger_js[];
extern const std::size_t corvella_script_messenger_js_size;

namespace corvella::platform {
namespace {

// The global a transport that delivers by script gives deliver: the messenger's world
// only, never the page's.
constexpr std::string_view kDeliverEntry = "__corvellaDeliver";

std::string js_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string messenger_script(std::string_view transport, std::size_t max_bytes, std::string_view too_large,
                             const MessengerCodec& frames) {
  const std::string_view shared(reinterpret_cast<const char*>(corvella_script_messenger_js),
                                corvella_script_messenger_js_size);
  std::string text;
  text.reserve(shared.size() + transport.size() + too_large.size() + 96);
  text.append(shared);
  // The line break ends a comment the transport's text may end with.
  text.append("(").append(transport).append("\n, ").append(std::to_string(max_bytes)).append(", ");
  text.append(js_string(too_large)).append(", ").append(js_string(frames.channel_prefix())).append(", ");
  text.append(js_string(kDeliverEntry)).append(");\n");
  return text;
}

std::string messenger_delivery_script(std::string_view frame) {
  std::string script;
  script.reserve(kDeliverEntry.size() + frame.size() + 2);
  script.append(kDeliverEntry).append("(").append(frame).append(")");
  return script;
}

}  // namespace corvella::platform
