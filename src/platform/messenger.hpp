#pragma once
// The page side of the bridge transport: one script for every backend (js/messenger.js),
// completed with the backend's own transport and the transport's size limit, and the
// frames the shell sends it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvella::platform {

// How the transport's texts are framed: the bridge's codec (bridge/wire.hpp), handed to
// the backend with the window's options. A backend posts what these return as they are.
class MessengerCodec {
 public:
  virtual ~MessengerCodec() = default;
  // A transport that pairs answers by number sends "<number>\n<call>": takes the number
  // off `body` and returns it, for reply(); "" (and `body` as it was) when it has none.
  virtual std::string take_sequence(std::string& body) const = 0;
  // The frame of `reply_text` (an IpcReplySink's text) answering the message the
  // transport numbered `seq` ("" where the transport pairs answers itself); "" for an
  // empty text, which is no answer at all.
  virtual std::string reply(std::string_view seq, std::string_view reply_text) const = 0;
  // The frame for a message the shell failed on before it could answer it.
  virtual std::string failed(std::string_view seq) const = 0;
  // The frame of a channel message text (Webview::send_channel_message).
  virtual std::string channel(std::uint32_t channel_id, std::string_view text) const = 0;
  // How a call's argument names a page channel: this prefix, then the channel's id.
  virtual std::string_view channel_prefix() const = 0;
};

// `transport` is a JavaScript expression for a function that takes deliver(frame) (the
// shell's channel frames go there) and the name `entry`, and returns send(address,
// detail, settle, fail), or null when the shell's end is missing from the page; settle
// takes the reply frame. A call larger than `max_bytes` (UTF-8, sender's address and a
// separator included; 0: no limit) is answered with `too_large` in the page, without
// crossing.
std::string messenger_script(std::string_view transport, std::size_t max_bytes, std::string_view too_large,
                             const MessengerCodec& frames);

// A script that hands `frame` to deliver(frame) of the messenger in the world it runs
// in, for a transport that delivers by running script (it names deliver `entry`).
std::string messenger_delivery_script(std::string_view frame);

}  // namespace corvella::platform
