#pragma once
// The page-bridge wire protocol, the same for every backend. The transport hands over
// one text per call, "<sender's address>\n<call as JSON: id, key, cmd, args>", and takes
// back one reply text per call; channel messages travel as texts of their own. What
// reaches the page's messenger is framed here too (messenger_codec), so backends only
// move these strings and hop threads.
//
// A page controls every byte of a call, so reading one is bounded: the size is checked
// before anything else, and a single linear pass (no recursion) checks the JSON, its
// nesting depth and picks out the envelope. The arguments stay raw JSON text until the
// permission check has let the call through.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messenger.hpp"
#include "platform/webview.hpp"

namespace corvella::bridge::wire {

// The whole message, sender's address included, in UTF-8 bytes.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(16) << 20;
// Open arrays and objects at any point of the call, the call object itself included.
inline constexpr std::size_t kMaxDepth = 512;

inline constexpr std::string_view kMalformed = "malformed bridge message";
inline constexpr std::string_view kTooLarge = "bridge message too large: the limit is 16 MiB";
inline constexpr std::string_view kTooDeep = "bridge message nested too deeply: the limit is 512 levels";

enum class Fault : std::uint8_t { None, Malformed, TooLarge, TooDeep };

// The rejection text for a fault (empty for None).
std::string_view fault_message(Fault fault);

// A message as far as it could be read. With `fault` None the call is complete and its
// `args_json` is checked JSON text (at most kMaxDepth - 1 levels deep). Otherwise the
// call must not run; what was read before the fault is kept, so the reply can still
// reach its promise (`id`) and a wrong invoke key is still told apart (`invoke_key`).
struct Message {
  Fault fault = Fault::None;
  std::string id = "null";                // JSON text of the call's id, as the page wrote it
  std::optional<std::string> invoke_key;  // set once the key member was read
  platform::IpcCall call;                 // origin_url, command, args_json ("{}" when absent)
};

// Reads one message. Takes the text by value so the arguments can be cut out of it
// in place: a large call is never held twice.
Message read_message(std::string text);

// {"id":<id>,"ok":<payload>} or {"id":<id>,"err":"<message>"}; empty for a dropped
// call (the transport then sends no answer). `id` is JSON text, e.g. from read_message.
std::string reply_text(std::string_view id, const platform::IpcReply& reply);

// Calls a page makes together travel as one message, "<sender's address>\n[<call>,...]",
// and their replies as one text, "[<reply>,...]" in call order (a dropped call has no
// entry). A lone call keeps the plain form above, so either side may be the older one.
// The limits hold as for single calls: the size for the whole message, the depth for each
// call on its own.

// Whether the message holds a batch of calls.
bool is_batch(std::string_view text);

// Reads each call of a batch as read_message reads a lone call from the same sender. A
// batch whose calls cannot be told apart comes back as one faulty Message.
std::vector<Message> read_batch(std::string text);

// "[<reply>,...]" of the non-empty replies; empty when every call was dropped.
std::string batch_reply_text(const std::vector<std::string>& replies);

// {"id":<channel>,"message":<message_json>}
std::string channel_text(std::uint32_t channel_id, std::string_view message_json);

// A call names the page channel it wants its messages on with the argument value
// "<kChannelPrefix><channel id>" (the page bridge's Channel as JSON).
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// What the shell sends the page's messenger, one JSON object per frame; the messenger
// keys on these members only:
//   {"reply":"<reply text>"[,"unnamed":true][,"seq":<n>]}
//       the answer to one message: a reply text (or a batch's). "unnamed" when that
//       text names no call (the shell could not read the message): the messenger then
//       puts back what the page's calls need to settle. "seq" is the transport's
//       number for the message, where the transport pairs answers by number.
//   {"channel":<id>,"text":"<channel text>"}
// Texts travel as JSON strings with U+2028 and U+2029 escaped, so a frame is also a
// script expression; invalid UTF-8 becomes U+FFFD. `seq` is empty or decimal digits. An
// empty reply text (no answer) has no frame: reply_frame gives "".
std::string reply_frame(std::string_view seq, std::string_view reply_text);
std::string channel_frame(std::uint32_t channel_id, std::string_view text);

// The number before a call, "<1 to 15 digits>\n<call>", taken off `body` (see
// platform::MessengerCodec::take_sequence).
std::string take_sequence(std::string& body);

// The codec above as the backends get it (platform/messenger.hpp).
const platform::MessengerCodec& messenger_codec();

}  // namespace corvella::bridge::wire
