/*
 * Parses URLs with a state machine and keeps the result as one serialized string with offsets into
 * it. Url::parse turns an optional base Url back into a UrlRecord, UrlParser::parse fills a new
 * record from the input and that base, and UrlParser::serialize writes the record into a Url. Host
 * text goes through parse_host, which chooses between IPv6, IPv4, domain and opaque hosts.
 * Components are normalized and encoded while parsing, so serialize copies them as they are and
 * the accessors cut substrings. Failures inside the parser are empty optionals, which Url::parse
 * turns into an error.
 */
#include "support/url.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <vector>

#include "support/idna.hpp"

namespace corvella::support {
namespace {

// ---------------------------------------------------------------- code points

constexpr int kEof = -1;

// Takes an int so that kEof can be passed like a character; -1 is in none of the ranges.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// c must already have passed is_hex(); for other characters the result has no meaning.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-encode sets as 256-bit tables. Every byte of a multi-byte UTF-8
// sequence is >= 0x80 and in every set, so encoding byte by byte equals the
// standard's "UTF-8 percent-encode a code point".
using EncodeSet = std::array<bool, 256>;

// Starts from base, if there is one, and adds every byte outside 0x20..0x7e plus the characters in
// extra. The tables below are built at compile time, so a set must be defined after the one it
// extends.
constexpr EncodeSet make_set(std::string_view extra, const EncodeSet* base = nullptr) {
  EncodeSet set{};
  if (base != nullptr) set = *base;
  for (int c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7e) set[static_cast<std::size_t>(c)] = true;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}
constexpr EncodeSet kC0Control = make_set("");
constexpr EncodeSet kFragment = make_set(" \"<>`");
constexpr EncodeSet kQuery = make_set(" \"#<>");
constexpr EncodeSet kSpecialQuery = make_set("'", &kQuery);
constexpr EncodeSet kPath = make_set("?^`{}", &kQuery);
constexpr EncodeSet kUserinfo = make_set("/:;=@[\\]|", &kPath);

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes one byte either as itself or as three characters: a '"' (0x22) that is in the set becomes
// "%22". None of the sets contains '%', so an escape already in the input is not encoded a second
// time.
void percent_encode(std::string& out, unsigned char c, const EncodeSet& set) {
  if (set[c]) {
    out += '%';
    out += kHexUpper[c >> 4];
    out += kHexUpper[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

// Appends s, percent-encoding the bytes in `set`; plain runs are copied whole.
void append_encoded(std::string& out, std::string_view s, const EncodeSet& set) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && !set[static_cast<unsigned char>(s[j])]) ++j;
    // j is at the first byte to encode or at the end; the run before it may be empty.
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    percent_encode(out, static_cast<unsigned char>(s[j]), set);
    i = j + 1;
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands: "%41%4" becomes "A%4".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------- schemes

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none (file)
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// The comparison is exact, so the scheme must already be in lower case, as the parser makes it.
// Null means that the scheme is not special.
const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

// ---------------------------------------------------------------- hosts

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0a:
    case 0x0d:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// A domain also refuses the other control characters, '%' and 0x7f. A '%' can still be present
// after decoding, from an incomplete escape or from "%25".
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// IPv4 number: decimal, 0x-hex or 0-octal. nullopt on failure. Values are
// capped just above 2^32 so absurdly long numbers cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // "0x" with nothing after it counts as zero. A lone "0" does not come here empty, because it
  // stays decimal.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d = 0;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap is still too large for parse_ipv4() to accept, and one more step from it, at most
    // 2^33 * 16 + 15, fits 64 bits.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored, then only the
// last label counts. "a.0x1" is therefore sent to parse_ipv4() and fails there instead of passing
// as a domain.
bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    // Needed for a label such as "09", which is all digits but not valid octal, so
    // parse_ipv4_number() alone would say no.
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  // Drops the empty part behind one trailing dot, so "1.2.3.4." has four parts. An empty part
  // anywhere else fails in parse_ipv4_number().
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t last = numbers[parts.size() - 1];
  // The last part fills all the bytes that the others leave; with two parts it must be below 2^24.
  // "127.1" is thus 127 << 24 plus 1, or 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xff);
    if (i > 0) out += '.';
  }
  return out;
}

// Takes the text between the brackets. piece is the next slot to fill. Pieces after a "::" are
// first stored right behind it and moved to the end of the array once their number is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" stands for at least one zero piece, so one slot is skipped and stays zero, and compress
    // is the slot after it. A second "::" is refused because compress is already set.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to an IPv4 tail, so go back and read them as decimal.
      // The tail fills two pieces, which is why piece may be at most 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // -1 means that no digit was read yet. This lets a single "0" through but refuses a
          // digit after it, as in "01".
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and then 168 give 192 * 256 + 168 = 0xc0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Refuses a single ':' at the end. "1::" gets past this test, because its second ':' is
      // still unread and is handled in the next round.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. "1::2" has 1 in slot 0, 2 in slot 2
    // and compress 2, so a single swap of slots 7 and 2 is enough.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Compress the first longest run of two or more zero pieces.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best_len starts at 1, so a lone zero never wins, and the strict comparison keeps the earlier
    // of two equal runs. best_start stays 8 if there is no such run.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written its ':', so one more makes "::". At the start
      // both have to be written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a[i], 16);
    out.append(buf, end);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// Non-ASCII input, and any input when be_strict is set, goes through idna::to_ascii(). The ASCII
// path does not look for forbidden characters; parse_host() does that on the result. An empty
// result is a failure on both paths.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const auto failure = [&] { return fail("Invalid domain: " + std::string(domain)); };
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // An ASCII domain is only lower-cased; its "xn--" labels are kept as given,
    // valid Punycode or not (what browsers do, and what the WPT data expects).
    result.reserve(domain.size());
    for (char c : domain) result += to_lower(c);
  } else {
    auto ascii = idna::to_ascii(domain, be_strict);
    if (!ascii) return failure();
    result = std::move(*ascii);
  }
  if (result.empty()) return failure();
  return result;
}

namespace {

// For schemes that are not special: no lower-casing, no decoding and no IPv4 detection. An empty
// host is valid here and stays empty.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (c != '%' && is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    percent_encode(out, static_cast<unsigned char>(c), kC0Control);
  }
  return out;
}

// The order of steps matters. Decoding comes before domain_to_ascii(), and the forbidden
// characters are checked after both, so "%2F" in a host is caught as '/'. The IPv4 test runs on
// the final text.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string decoded;
  if (input.find('%') != std::string_view::npos) decoded = percent_decode(input);
  // decoded is empty only when there was no '%', since decoding never shrinks text to nothing.
  auto ascii = domain_to_ascii(decoded.empty() ? input : std::string_view(decoded), false);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return std::move(*ascii);
}

// ---------------------------------------------------------------- paths

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// True for "C:" or "C|" at the end of the text or right before a path, query or fragment
// delimiter. "C:x" is an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}
// The encoded forms count as dots too, so the parser can test its buffer without decoding it.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

// The URL record of the standard while it is being built.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::string opaque_path;
  // Says which of opaque_path and path is in use; the other stays empty.
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Both flags are derived from scheme, so change the scheme through set_scheme() or they go
  // stale.
  bool is_special = false;
  bool is_file = false;

  bool special() const { return is_special; }
  void set_scheme(std::string s) {
    scheme = std::move(s);
    is_special = special_scheme(scheme) != nullptr;
    is_file = scheme == "file";
  }

  void shorten_path() {
    if (is_file && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// record_of() cuts a Url at the offsets that serialize() sets, so a change to one of them has to
// be matched in the other.
class UrlParser {
 public:
  static UrlRecord record_of(const Url& url);
  static Url serialize(const UrlRecord& r);
  static std::optional<UrlRecord> parse(std::string_view input, const UrlRecord* base);
};

UrlRecord UrlParser::record_of(const Url& u) {
  UrlRecord r;
  const std::string_view h = u.href_;
  r.set_scheme(std::string(h.substr(0, u.scheme_end_)));
  r.username = std::string(h.substr(u.username_start_, u.username_end_ - u.username_start_));
  r.password = std::string(h.substr(u.password_start_, u.password_end_ - u.password_start_));
  if (u.has_host()) r.host = std::string(h.substr(u.host_start_, u.host_end_ - u.host_start_));
  r.port = u.port_;
  const std::string_view path = h.substr(u.path_start_, u.path_end_ - u.path_start_);
  if (u.opaque_path_) {
    r.has_opaque_path = true;
    r.opaque_path = std::string(path);
  } else if (!path.empty()) {
    // Empty segments are kept: "/a//b/" gives "a", "", "b" and "", which serialize() joins to the
    // same text. An empty path gives no segment, while "/" gives one empty segment.
    std::size_t start = 1;  // skip the leading "/"
    while (true) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) {
        r.path.emplace_back(path.substr(start));
        break;
      }
      r.path.emplace_back(path.substr(start, slash - start));
      start = slash + 1;
    }
  }
  if (auto q = u.query()) r.query = std::string(*q);
  if (auto f = u.fragment()) r.fragment = std::string(*f);
  return r;
}

Url UrlParser::serialize(const UrlRecord& r) {
  Url u;
  std::string& out = u.href_;
  // Room for a single allocation: 3 covers "://", 2 covers the ':' and '@' of the credentials, and
  // 6 covers ":65535".
  std::size_t size = r.scheme.size() + 3 + r.username.size() + r.password.size() + 2 + (r.host ? r.host->size() : 0) +
                     6 + r.opaque_path.size() + (r.query ? r.query->size() + 1 : 0) +
                     (r.fragment ? r.fragment->size() + 1 : 0);
  for (const auto& seg : r.path) size += seg.size() + 1;
  out.reserve(size);
  out += r.scheme;
  u.scheme_end_ = static_cast<std::uint32_t>(out.size());
  out += ':';
  u.special_ = r.special();
  const auto pos = [&] { return static_cast<std::uint32_t>(out.size()); };
  if (r.host) {
    out += "//";
    u.username_start_ = u.username_end_ = pos();
    // Credentials are written if either part is present. An empty password loses its ':', so
    // "u:@h" is written as "u@h", while a password alone keeps it, as in ":p@h".
    if (!r.username.empty() || !r.password.empty()) {
      out += r.username;
      u.username_end_ = pos();
      u.password_start_ = u.password_end_ = pos();
      if (!r.password.empty()) {
        out += ':';
        u.password_start_ = pos();
        out += r.password;
        u.password_end_ = pos();
      }
      out += '@';
    } else {
      u.password_start_ = u.password_end_ = pos();
    }
    u.host_start_ = pos();
    out += *r.host;
    u.host_end_ = pos();
    u.has_empty_host_ = r.host->empty();
    if (r.port) {
      out += ':';
      out += std::to_string(*r.port);
    }
  } else {
    // Without a host these offsets meet at one point, so username, password and host all read as
    // empty.
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = u.host_start_ = u.host_end_ = pos();
    // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
    if (!r.has_opaque_path && r.path.size() > 1 && r.path[0].empty()) out += "/.";
  }
  u.port_ = r.port;
  // Taken after a possible "/.", so that prefix is in href_ but not in pathname(), and record_of()
  // does not take it for a segment.
  u.path_start_ = pos();
  if (r.has_opaque_path) {
    out += r.opaque_path;
    u.opaque_path_ = true;
  } else {
    for (const auto& seg : r.path) {
      out += '/';
      out += seg;
    }
  }
  u.path_end_ = pos();
  if (r.query) {
    out += '?';
    u.query_start_ = pos();
    out += *r.query;
  }
  if (r.fragment) {
    out += '#';
    u.fragment_start_ = pos();
    out += *r.fragment;
  }
  return u;
}

namespace {

// What the parser expects at the current character. A state hands the character on by stepping
// pointer back before the loop advances it; without that step the character is consumed.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// relative and relative_slash use base without a null check. They can be reached only through
// no_scheme, which returns when base is null, or through special_relative_or_authority, which is
// chosen only when base is set.
std::optional<UrlRecord> UrlParser::parse(std::string_view raw, const UrlRecord* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  // input refers to this copy when characters were removed, so it has to live as long as the loop.
  std::string cleaned;
  std::string_view input = raw.substr(begin, end - begin);
  bool has_tab_or_newline = false;
  for (char ch : input) has_tab_or_newline |= ch == '\t' || ch == '\n' || ch == '\r';
  if (has_tab_or_newline) {
    cleaned.reserve(input.size());
    for (char ch : input)
      if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;
    input = cleaned;
  }

  UrlRecord url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = input.size();
  // Pointer arithmetic follows the standard, including "pointer - 1" moves
  // before the start; ptrdiff_t keeps that well-defined.
  std::ptrdiff_t pointer = 0;
  const auto remaining_starts_with = [&](char c) {
    return static_cast<std::size_t>(pointer + 1) < n && input[static_cast<std::size_t>(pointer + 1)] == c;
  };

  for (;; ++pointer) {
    // The end is passed to the states as a character of its own, so a state can finish its buffer
    // there.
    const int c = static_cast<std::size_t>(pointer) < n
                      ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)])
                      : kEof;
    // Taken before the switch, so a state that sets the scheme has to ask url.special() again.
    const bool special = url.special();
    const bool special_backslash = special && c == '\\';

    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --pointer;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.set_scheme(std::move(buffer));
          buffer.clear();
          // "http:x" is relative when the base is also http. With another base or none, missing
          // slashes do not matter and x is the host.
          if (url.is_file) {
            state = State::file;
          } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++pointer;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // There was no scheme after all, as in "a/b". The loop's increment turns -1 into 0, so
          // the input is read again from its first character.
          pointer = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path, such as "mailto:x", has no segments to resolve against, so
        // only a new fragment can be applied to it.
        if (base == nullptr || (base->has_opaque_path && c != '#')) return std::nullopt;
        if (base->has_opaque_path && c == '#') {
          url.set_scheme(base->scheme);
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        url.set_scheme(base->scheme);
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            url.shorten_path();
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // One slash keeps the base's credentials, host and port, but the path starts empty.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) ++pointer;
        else --pointer;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // The earlier '@' was part of the credentials, so it is put back in encoded form. The
          // last '@' before the host is the separator: "a@b@h" gives the username "a%40b" and the
          // host h.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first ':' splits username from password and later ones are encoded: "a:b:c@h"
            // gives the password "b%3Ac". The flag is kept across a further '@'.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b), kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The text since the last '@' is the host, with or without a port. Going back by its
          // length plus one makes the loop continue at its first character. This needs buffer to
          // hold the input characters unchanged, one for one.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          // Takes the run up to the next delimiter at once. pointer ends on the last character of
          // the run, so the loop moves on to the delimiter.
          std::size_t j = static_cast<std::size_t>(pointer) + 1;  // c itself is plain
          while (j < n && input[j] != '@' && input[j] != '/' && input[j] != '?' && input[j] != '#' &&
                 !(special && input[j] == '\\'))
            ++j;
          buffer.append(input.substr(static_cast<std::size_t>(pointer), j - static_cast<std::size_t>(pointer)));
          pointer = static_cast<std::ptrdiff_t>(j) - 1;
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          // A port needs a host, even if the scheme is not special.
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else if (c == '[' || c == ']') {
          // Between brackets a ':' belongs to the IPv6 address and must not start a port.
          inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          std::size_t j = static_cast<std::size_t>(pointer) + 1;  // c itself is plain
          while (j < n && input[j] != ':' && input[j] != '/' && input[j] != '?' && input[j] != '#' && input[j] != '[' &&
                 input[j] != ']' && !(special && input[j] == '\\'))
            ++j;
          buffer.append(input.substr(static_cast<std::size_t>(pointer), j - static_cast<std::size_t>(pointer)));
          pointer = static_cast<std::ptrdiff_t>(j) - 1;
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so port cannot overflow, however long the text is.
              // Leading zeros do no harm.
              if (port > 65535) return std::nullopt;
            }
            const SpecialScheme* s = special_scheme(url.scheme);
            if (s != nullptr && s->default_port == static_cast<int>(port)) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        if (!url.is_file) url.set_scheme("file");
        // A file URL has a host even if it is empty; a file base or file_host may replace it
        // later.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter in the input discards the whole base path. Other text replaces only
            // the base's last segment.
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(pointer))))
              url.shorten_path();
            else url.path.clear();
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(pointer))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in buffer and becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || special_backslash || c == '?' || c == '#') {
          const bool slash = c == '/' || special_backslash;
          // A dot segment at the end of the path leaves an empty segment, so the final slash
          // remains: "/a/b/.." gives "/a/". In the middle it leaves nothing, and "/a/../b" gives
          // "/b".
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file URL can be a drive. "C|" is stored as "C:", the
            // form that shorten_path() protects.
            if (url.is_file && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          // Needed after the move as well, since a moved-from string has an unspecified value, and
          // the dot branches leave their text in buffer.
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          // The rest of this segment in one go.
          std::size_t j = static_cast<std::size_t>(pointer) + 1;  // c itself is plain
          while (j < n && input[j] != '/' && input[j] != '?' && input[j] != '#' && !(special && input[j] == '\\')) ++j;
          // The segment is encoded before the dot tests see it. They still work, because kPath
          // leaves '.' and '%' alone.
          append_encoded(buffer, input.substr(static_cast<std::size_t>(pointer), j - static_cast<std::size_t>(pointer)),
                         kPath);
          pointer = static_cast<std::ptrdiff_t>(j) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before "?" or "#" would be lost when the path is
          // trimmed later, so it is kept encoded.
          if (remaining_starts_with('?') || remaining_starts_with('#')) url.opaque_path += "%20";
          else url.opaque_path += ' ';
        } else if (c != kEof) {
          std::size_t j = static_cast<std::size_t>(pointer) + 1;  // c itself is plain
          while (j < n && input[j] != '?' && input[j] != '#' && input[j] != ' ') ++j;
          append_encoded(url.opaque_path,
                         input.substr(static_cast<std::size_t>(pointer), j - static_cast<std::size_t>(pointer)),
                         kC0Control);
          pointer = static_cast<std::ptrdiff_t>(j) - 1;
        }
        break;

      case State::query:
        // UTF-8 query encoding works byte by byte, so the run up to "#" is
        // encoded straight into the query.
        if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          const std::size_t from = static_cast<std::size_t>(pointer);
          std::size_t j = input.find('#', from);
          if (j == std::string_view::npos) j = n;
          // The states that switch to query or fragment first set that field to an empty string,
          // so the dereference here and the one in the fragment state have a value.
          append_encoded(*url.query, input.substr(from, j - from), special ? kSpecialQuery : kQuery);
          pointer = static_cast<std::ptrdiff_t>(j) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(*url.fragment, input.substr(static_cast<std::size_t>(pointer)), kFragment);
          pointer = static_cast<std::ptrdiff_t>(n) - 1;
        }
        break;
    }
    // A state that stepped back from the end runs again on the same input.
    if (pointer >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

// The base is split into a record on every call that has one. base_record must live until
// UrlParser::parse() returns, since that gets a pointer to it.
Result<Url> Url::parse(std::string_view input, const Url* base) {
  std::optional<UrlRecord> base_record;
  if (base != nullptr) base_record = UrlParser::record_of(*base);
  auto record = UrlParser::parse(input, base_record ? &*base_record : nullptr);
  if (!record) return fail("Invalid URL: " + std::string(input));
  return UrlParser::serialize(*record);
}

// A bad base fails the call with the base's own error, even if input is absolute.
Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto b = parse(base);
  if (!b) return b;
  return parse(input, &*b);
}

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }
// The view points into href_, as do those of hostname_view(), query() and fragment(), so the Url
// must stay alive and unchanged while they are in use.
std::string_view Url::scheme() const noexcept { return std::string_view(href_).substr(0, scheme_end_); }
std::string Url::username() const { return href_.substr(username_start_, username_end_ - username_start_); }
std::string Url::password() const { return href_.substr(password_start_, password_end_ - password_start_); }
std::string Url::hostname() const { return std::string(hostname_view()); }
std::string_view Url::hostname_view() const noexcept {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
// port_ is empty for a scheme's default port, so that port does not appear here.
std::string Url::host() const {
  if (!port_) return hostname();
  return hostname() + ":" + std::to_string(*port_);
}
std::string Url::pathname() const { return href_.substr(path_start_, path_end_ - path_start_); }

std::optional<std::string_view> Url::query() const noexcept {
  if (!query_start_) return std::nullopt;
  // fragment_start_ is the position after the '#', so one less is where the query ends.
  const std::size_t end = fragment_start_ ? *fragment_start_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_start_, end - *query_start_);
}
std::optional<std::string_view> Url::fragment() const noexcept {
  if (!fragment_start_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_start_);
}
namespace {
std::string prefixed(char prefix, std::optional<std::string_view> part) {
  std::string out;
  if (part && !part->empty()) {
    out.reserve(part->size() + 1);
    out += prefix;
    out += *part;
  }
  return out;
}
}  // namespace

std::string Url::search() const { return prefixed('?', query()); }
std::string Url::hash() const { return prefixed('#', fragment()); }

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // The origin of a blob: URL is that of the http(s) URL it wraps.
    auto inner = parse(pathname());
    // The recursion goes one level deep, because inner is http or https here.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  // host() leaves out a default port, so URLs that differ only in spelling it out have the same
  // origin. file and the remaining schemes give "null".
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") return protocol() + "//" + host();
  return "null";
}

}  // namespace corvella::support
