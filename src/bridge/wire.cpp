#include "bridge/wire.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

namespace corvella::bridge::wire {
namespace {

// The top-level members of a call that the shell reads.
enum class Member : std::uint8_t { Other, Id, Key, Cmd, Args };

struct Span {
  std::size_t begin = 0, end = 0;
  bool seen = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends code point `cp` as UTF-8.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes a string literal that the scanner has already checked (quotes included).
std::string decode_string(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  const auto quad = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | std::uint32_t(hex_value(literal[at + k]));
    return v;
  };
  // Runs without escapes, which is nearly all of any call, are copied whole.
  const std::size_t end = literal.size() - 1;  // the closing quote
  for (std::size_t i = 1; i < end; ++i) {
    std::size_t escape = literal.find('\\', i);
    if (escape == std::string_view::npos || escape > end) escape = end;
    out.append(literal, i, escape - i);
    if (escape == end) break;
    i = escape;
    const char e = literal[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = quad(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {  // checked: a low surrogate escape follows
          cp = 0x10000 + ((cp - 0xD800) << 10) + (quad(i + 3) - 0xDC00);
          i += 6;
        }
        put_utf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

// One linear pass over the call text. Containers are tracked on an explicit stack
// bounded by kMaxDepth, so no input reaches the machine stack.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Fault run() {
    skip_space();
    if (peek() != '{') return Fault::Malformed;
    for (;;) {
      // A value starts here.
      if (stack_.size() == 1) value_begin_ = pos_;
      const char c = peek();
      if (c == '{' || c == '[') {
        if (stack_.size() == kMaxDepth) return Fault::TooDeep;
        stack_.push_back(c);
        ++pos_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        if (peek() == close) {
          ++pos_;
          stack_.pop_back();
        } else if (c == '{') {
          if (!member_name()) return Fault::Malformed;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (!string()) return Fault::Malformed;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return Fault::Malformed;
      } else if (!literal()) {
        return Fault::Malformed;
      }
      // A value ended here: close containers and move to the next value.
      for (;;) {
        if (stack_.empty()) {
          skip_space();
          return pos_ == s_.size() ? Fault::None : Fault::Malformed;
        }
        if (stack_.size() == 1 && !end_member()) return Fault::Malformed;
        skip_space();
        const char next = peek();
        const char open = stack_.back();
        if (next == ',') {
          ++pos_;
          skip_space();
          if (open == '{' && !member_name()) return Fault::Malformed;
          break;
        }
        if ((open == '{' && next == '}') || (open == '[' && next == ']')) {
          ++pos_;
          stack_.pop_back();
          continue;
        }
        return Fault::Malformed;
      }
    }
  }

  const std::array<Span, 5>& members() const { return members_; }
  std::string_view slice(const Span& span) const { return s_.substr(span.begin, span.end - span.begin); }
  // The invoke key, once its member has been read in full.
  const std::optional<std::string>& key() const { return key_; }
  const std::string& command() const { return command_; }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  // At a member name of the current object: reads it, the colon and the space after.
  bool member_name() {
    const std::size_t begin = pos_;
    if (peek() != '"' || !string()) return false;
    if (stack_.size() == 1) {
      // Names the shell reads are short; anything longer is some other member.
      static constexpr std::pair<std::string_view, Member> kNames[] = {
          {"id", Member::Id}, {"key", Member::Key}, {"cmd", Member::Cmd}, {"args", Member::Args}};
      member_ = Member::Other;
      if (pos_ - begin <= 32) {
        // The literal itself when it has no escapes, the usual case.
        const std::string_view literal = s_.substr(begin, pos_ - begin);
        std::string decoded;
        std::string_view name = literal.substr(1, literal.size() - 2);
        if (name.find('\\') != std::string_view::npos) name = decoded = decode_string(literal);
        for (const auto& [text, member] : kNames)
          if (name == text) member_ = member;
      }
    }
    skip_space();
    if (peek() != ':') return false;
    ++pos_;
    skip_space();
    return true;
  }

  // A value of the call object ended at pos_. Repeated members: the last one counts,
  // as in the page's own JSON.parse.
  bool end_member() {
    if (member_ == Member::Other) return true;
    Span& span = members_[std::size_t(member_)];
    span = {value_begin_, pos_, true};
    const std::string_view value = slice(span);
    if (member_ == Member::Key || member_ == Member::Cmd) {
      if (value.front() != '"') return false;
      (member_ == Member::Key ? key_.emplace() : command_) = decode_string(value);
    }
    member_ = Member::Other;
    return true;
  }

  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool digits() {
    const std::size_t begin = pos_;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    return pos_ > begin;
  }

  bool number() {
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // Reads four hex digits at pos_.
  std::optional<std::uint32_t> hex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[pos_++]);
      if (h < 0) return std::nullopt;
      v = (v << 4) | std::uint32_t(h);
    }
    return v;
  }

  bool escape() {
    if (pos_ >= s_.size()) return false;
    const char e = s_[pos_++];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') return true;
    if (e != 'u') return false;
    const auto unit = hex4();
    if (!unit) return false;
    if (*unit >= 0xDC00 && *unit < 0xE000) return false;  // a low surrogate on its own
    if (*unit < 0xD800 || *unit >= 0xDC00) return true;
    // A high surrogate needs its low half right after it.
    if (s_.substr(pos_, 2) != "\\u") return false;
    pos_ += 2;
    const auto low = hex4();
    return low && *low >= 0xDC00 && *low < 0xE000;
  }

  // One UTF-8 sequence of two to four bytes at pos_ (RFC 3629: no overlong forms,
  // no surrogates, nothing above U+10FFFF).
  bool utf8() {
    const auto byte = [&](std::size_t k) { return std::uint8_t(pos_ + k < s_.size() ? s_[pos_ + k] : 0); };
    const std::uint8_t b0 = byte(0);
    const auto tail = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (byte(1) < lo || byte(1) > hi) return false;
    for (std::size_t k = 2; k < n; ++k)
      if (!tail(k)) return false;
    pos_ += n;
    return true;
  }

  bool string() {
    ++pos_;  // the opening quote
    for (;;) {
      // The common case first: a run of plain ASCII.
      while (pos_ < s_.size()) {
        const auto b = std::uint8_t(s_[pos_]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
        ++pos_;
      }
      if (pos_ >= s_.size()) return false;
      const auto b = std::uint8_t(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        ++pos_;
        if (!escape()) return false;
      } else if (!utf8()) {
        return false;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string stack_;  // '{' and '[' of the open containers
  Member member_ = Member::Other;
  std::size_t value_begin_ = 0;
  std::array<Span, 5> members_{};
  std::optional<std::string> key_;
  std::string command_;
};

// Every reply text starts with its id member (reply_text), so the frame can tell one
// that names no call without reading the rest.
constexpr std::string_view kReplyHead = "{\"id\":";
constexpr std::string_view kUnnamedHead = "{\"id\":null,";

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `text` as a JSON string literal for a frame. NOTE: U+2028 and U+2029 are escaped too:
// JSON allows them raw, but script engines before ES2019 end a string literal there, and
// some transports deliver a frame as a script.
void append_frame_string(std::string& out, std::string_view text) {
  const std::string quoted = json_string(text);
  std::size_t done = 0;
  for (auto at = quoted.find("\xe2\x80"); at != std::string::npos; at = quoted.find("\xe2\x80", at + 1)) {
    if (at + 2 >= quoted.size() || (quoted[at + 2] != '\xa8' && quoted[at + 2] != '\xa9')) continue;
    out.append(quoted, done, at - done).append(quoted[at + 2] == '\xa8' ? "\\u2028" : "\\u2029");
    done = at + 3;
  }
  out.append(quoted, done);
}

class Codec final : public platform::MessengerCodec {
 public:
  std::string take_sequence(std::string& body) const override { return wire::take_sequence(body); }
  std::string reply(std::string_view seq, std::string_view reply_text) const override {
    return reply_frame(seq, reply_text);
  }
  std::string failed(std::string_view seq) const override {
    return reply_frame(seq, reply_text("null", platform::IpcReply::internal_error()));
  }
  std::string channel(std::uint32_t channel_id, std::string_view text) const override {
    return channel_frame(channel_id, text);
  }
  std::string_view channel_prefix() const override { return kChannelPrefix; }
};

}  // namespace

std::string_view fault_message(Fault fault) {
  switch (fault) {
    case Fault::None: return {};
    case Fault::Malformed: return kMalformed;
    case Fault::TooLarge: return kTooLarge;
    case Fault::TooDeep: return kTooDeep;
  }
  return kMalformed;
}

namespace {

// The envelope of one call text as the scanner read it. `owned`, when given, holds the
// call text from `offset` on and gives up its arguments in place.
Message envelope(std::string origin, std::string_view call, std::string* owned, std::size_t offset) {
  Message out;
  Scanner scanner(call);
  out.fault = scanner.run();
  const auto& members = scanner.members();
  if (const Span& id = members[std::size_t(Member::Id)]; id.seen) out.id = std::string(scanner.slice(id));
  out.invoke_key = scanner.key();
  out.call.command = scanner.command();
  if (out.fault == Fault::None && (!members[std::size_t(Member::Key)].seen || !members[std::size_t(Member::Cmd)].seen))
    out.fault = Fault::Malformed;
  out.call.origin_url = std::move(origin);
  if (out.fault != Fault::None) return out;
  // Set whenever the call read cleanly; an empty key would only ever be a wrong one.
  out.call.invoke_key = out.invoke_key.value_or(std::string());
  if (const Span& args = members[std::size_t(Member::Args)]; args.seen) {
    if (owned) {
      // Cut the arguments out of the message where they lie.
      owned->resize(offset + args.end);
      owned->erase(0, offset + args.begin);
      out.call.args_json = std::move(*owned);
    } else {
      out.call.args_json = std::string(scanner.slice(args));
    }
  } else {
    out.call.args_json = "{}";
  }
  return out;
}

// Where each element of the top-level array `text` lies. Only strings and brackets are
// followed (a counter, not a stack): each element is checked in full when it is read.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> split_array(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t i = 0;
  const auto space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  space();
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  space();
  if (i < text.size() && text[i] == ']') {
    ++i;
    space();
    return i == text.size() ? std::optional(out) : std::nullopt;
  }
  for (;;) {
    const std::size_t begin = i;
    std::size_t depth = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        if (i >= text.size()) return std::nullopt;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;  // the batch's own closing bracket
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (i >= text.size()) return std::nullopt;
    std::size_t end = i;
    while (end > begin && is_space(text[end - 1])) --end;
    if (end == begin) return std::nullopt;
    out.emplace_back(begin, end);
    if (text[i] == ']') {
      ++i;
      space();
      return i == text.size() ? std::optional(out) : std::nullopt;
    }
    if (text[i] != ',') return std::nullopt;
    ++i;
    space();
  }
}

}  // namespace

Message read_message(std::string text) {
  if (text.size() > kMaxMessageBytes) {
    Message out;
    out.fault = Fault::TooLarge;
    return out;
  }
  const auto newline = text.find('\n');
  if (newline == std::string::npos) {
    Message out;
    out.fault = Fault::Malformed;
    return out;
  }
  std::string origin = text.substr(0, newline);
  const std::string_view call = std::string_view(text).substr(newline + 1);
  return envelope(std::move(origin), call, &text, newline + 1);
}

bool is_batch(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return false;
  const auto first = text.find_first_not_of(" \t\r\n", newline + 1);
  return first != std::string_view::npos && text[first] == '[';
}

std::vector<Message> read_batch(std::string text) {
  std::vector<Message> out;
  const auto fault = [&](Fault f) {
    out.clear();
    out.emplace_back().fault = f;
    return out;
  };
  if (text.size() > kMaxMessageBytes) return fault(Fault::TooLarge);
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return fault(Fault::Malformed);
  const std::string_view batch = std::string_view(text).substr(newline + 1);
  const auto elements = split_array(batch);
  if (!elements) return fault(Fault::Malformed);
  const std::string origin = text.substr(0, newline);
  out.reserve(elements->size());
  for (const auto& [begin, end] : *elements)
    out.push_back(envelope(origin, batch.substr(begin, end - begin), nullptr, 0));
  return out;
}

std::string batch_reply_text(const std::vector<std::string>& replies) {
  std::string out;
  for (const auto& r : replies) {
    if (r.empty()) continue;
    out += out.empty() ? '[' : ',';
    out += r;
  }
  if (!out.empty()) out += ']';
  return out;
}

std::string reply_text(std::string_view id, const platform::IpcReply& reply) {
  std::string out;
  switch (reply.kind) {
    case platform::IpcReply::Kind::Drop: break;
    case platform::IpcReply::Kind::Reject:
      out.append(kReplyHead).append(id).append(",\"err\":").append(json_string(reply.payload));
      out += '}';
      break;
    case platform::IpcReply::Kind::Resolve:
      // The payload is JSON text made by the shell; it goes in as it is.
      out.append(kReplyHead).append(id).append(",\"ok\":");
      out.append(reply.payload.empty() ? std::string_view("null") : std::string_view(reply.payload));
      out += '}';
      break;
  }
  return out;
}

std::string reply_frame(std::string_view seq, std::string_view reply_text) {
  std::string out;
  if (reply_text.empty()) return out;
  out.reserve(reply_text.size() + 48);
  out.append("{\"reply\":");
  append_frame_string(out, reply_text);
  if (reply_text.starts_with(kUnnamedHead)) out.append(",\"unnamed\":true");
  if (!seq.empty()) out.append(",\"seq\":").append(seq);
  out += '}';
  return out;
}

std::string take_sequence(std::string& body) {
  const auto newline = body.find('\n');
  if (newline == std::string::npos || newline == 0 || newline > 15 ||
      !std::all_of(body.begin(), body.begin() + std::ptrdiff_t(newline), is_digit))
    return {};
  std::string seq = body.substr(0, newline);
  body.erase(0, newline + 1);
  return seq;
}

std::string channel_frame(std::uint32_t channel_id, std::string_view text) {
  std::string out = "{\"channel\":" + std::to_string(channel_id) + ",\"text\":";
  append_frame_string(out, text);
  out += '}';
  return out;
}

const platform::MessengerCodec& messenger_codec() {
  static const Codec codec;
  return codec;
}

std::string channel_text(std::uint32_t channel_id, std::string_view message_json) {
  std::string out = "{\"id\":" + std::to_string(channel_id) + ",\"message\":";
  out.append(message_json);
  out += '}';
  return out;
}

}  // namespace corvella::bridge::wire
