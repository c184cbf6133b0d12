/*
 * Turns JSON text into a Value tree, converts that tree to and from nlohmann::json, and reads
 * typed values out of it. parse() runs nlohmann's event parser over the text, and Builder
 * assembles the tree from the events. The readers take pointers from the as_ accessors, where null
 * means another kind, and leave their output untouched on failure. Their messages get the
 * description of the offending value from describe().
 */
#include "support/json.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvella::support::json {

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

const Value* Value::find(std::string_view name) const noexcept {
  const auto* o = as_object();
  if (o == nullptr) return nullptr;
  // Searched from the back so that the last of several equal names wins: in {"a":1,"a":2}, "a"
  // finds 2. The pointer refers into this object and is valid only while the object is unchanged.
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->name == name) return &it->value;
  return nullptr;
}

namespace {

// A string as it shows up in a message: quoted, with escapes.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up don't turn negative and count as control
  // characters. They are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string format_float(double d) {
  // NaN and infinity are handled first, as they would otherwise be given a ".0" below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", d);
  // fmt prints 3.0 as "3", which would read as an integer in a message, so it becomes "3.0". A
  // number with an exponent, such as 1e+30, is left alone.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Arrays and objects are named by kind alone, which keeps messages short however large the value
// is. The accessors can be dereferenced because kind() has already picked the matching one.
std::string Value::describe() const {
  switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return fmt::format("boolean `{}`", *as_bool());
    case Kind::negative_integer: return fmt::format("integer `{}`", *as_negative());
    case Kind::unsigned_integer: return fmt::format("integer `{}`", *as_unsigned());
    case Kind::floating: return fmt::format("floating point `{}`", format_float(*as_double()));
    case Kind::string: return "string " + quote(*as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

nlohmann::json Value::to_nlohmann() const {
  switch (kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return *as_bool();
    case Kind::negative_integer: return *as_negative();
    case Kind::unsigned_integer: return *as_unsigned();
    case Kind::floating: return *as_double();
    case Kind::string: return *as_string();
    case Kind::array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& v : *as_array()) a.push_back(v.to_nlohmann());
      return a;
    }
    case Kind::object: {
      nlohmann::json o = nlohmann::json::object();
      // Assignment overwrites, so of repeated names only the last value survives, in line with
      // find().
      for (const Member& m : *as_object()) o[m.name] = m.value.to_nlohmann();
      return o;
    }
  }
  return nullptr;
}

Value Value::from_nlohmann(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::boolean: return Value(j.get<bool>());
    case T::number_integer: return Value(j.get<std::int64_t>());
    case T::number_unsigned: return Value(j.get<std::uint64_t>());
    case T::number_float: return Value(j.get<double>());
    case T::string: return Value(j.get<std::string>());
    case T::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(from_nlohmann(e));
      return Value(std::move(a));
    }
    case T::object: {
      Object o;
      o.reserve(j.size());
      for (const auto& [k, e] : j.items()) o.push_back(Member{k, from_nlohmann(e)});
      return Value(std::move(o));
    }
    // Null lands here, and so do binary and discarded values, which have no counterpart in Value.
    default: return Value();
  }
}

namespace {

// The limit on containers open at once: 128 nested arrays are accepted and the 129th is refused.
// It also bounds the recursion of to_nlohmann() on a parsed tree.
constexpr std::size_t kMaxDepth = 128;

// Builds a Value tree with an explicit stack; keeps repeated member names.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) override { return put(Value(static_cast<std::uint64_t>(u))); }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return put(Value()); }
  bool start_object(std::size_t) override { return open(Value(Value::Object{})); }
  bool key(string_t& k) override {
    // Held until the member's value arrives: put() uses it for a scalar, open() for a container.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Value::Array{})); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    // nlohmann prefixes "[json.exception.parse_error.101] parse error at line 1, column 2: "
    if (auto p = error_.find("] "); p != std::string::npos) error_.erase(0, p + 2);
    // False stops the parser and makes sax_parse() return false, after which parse() picks up
    // error_.
    return false;
  }

  // Moves the tree out, so it is to be called once, after a successful parse.
  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value value;
    std::string key;  // member name this container will be stored under
  };

  // Stores a finished value in one of three places: as the root when nothing is open, at the end
  // of the innermost array, or in the innermost object under key_.
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& top = stack_.back().value;
    if (top.is_array()) {
      top.as_array()->push_back(std::move(v));
    } else {
      top.as_object()->push_back(Member{std::move(key_), std::move(v)});
    }
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // The container's own name is set aside in its frame, because the names of members inside it
    // will overwrite key_.
    stack_.push_back(Frame{std::move(v), std::move(key_)});
    return true;
  }
  bool close() {
    // The frame is popped before put(), so the parent is on top again and receives the container.
    // In {"a":[1]}, opening the array saves "a", 1 is appended, and closing restores "a" and
    // stores the array under it.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    key_ = std::move(f.key);
    return put(std::move(f.value));
  }

  std::vector<Frame> stack_;
  std::string key_;
  Value root_;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  // nlohmann skips a leading byte order mark; a strict reader does not.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("parse error at line 1, column 1: byte order mark not allowed");
  Builder builder;
  // With strict set, the whole text must be one value, so "1 2" fails.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  // When the depth limit stops parsing, error_ already holds the message from open().
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

std::string invalid_type(const Value& got, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", got.describe(), expected);
}
std::string invalid_value(const Value& got, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", got.describe(), expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  std::string list;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Two names are joined as "`a` or `b`", while three or more are separated by commas alone.
    if (i > 0) list += i + 1 == expected.size() && expected.size() == 2 ? " or " : ", ";
    list += fmt::format("`{}`", expected[i]);
  }
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", got);
  return fmt::format("unknown variant `{}`, expected {}{}", got, expected.size() == 1 ? "" : "one of ", list);
}

Result<void> Reader<bool>::read(const Value& v, bool& out) {
  const bool* b = v.as_bool();
  if (b == nullptr) return fail(invalid_type(v, "a boolean"));
  out = *b;
  return {};
}

Result<void> Reader<std::string>::read(const Value& v, std::string& out) {
  const std::string* s = v.as_string();
  if (s == nullptr) return fail(invalid_type(v, "a string"));
  out = *s;
  return {};
}

Result<void> Reader<double>::read(const Value& v, double& out) {
  // Integers are accepted too. Above 2^53 the conversion may round: 9007199254740993 becomes
  // 9007199254740992.
  if (const auto* d = v.as_double()) out = *d;
  else if (const auto* u = v.as_unsigned()) out = static_cast<double>(*u);
  else if (const auto* i = v.as_negative()) out = static_cast<double>(*i);
  else return fail(invalid_type(v, "f64"));
  return {};
}

Result<void> Reader<nlohmann::json>::read(const Value& v, nlohmann::json& out) {
  out = v.to_nlohmann();
  return {};
}

// Range check shared by signed and unsigned targets: max limits non-negative values and min limits
// negative ones. With min -128 and max 127, 200 is an invalid value. Sign and magnitude come back
// separately, since no single 64-bit type holds both ranges, and are set only on success.
Result<void> read_integer(const Value& v, std::int64_t min, std::uint64_t max, std::string_view name,
                          std::uint64_t& magnitude, bool& negative) {
  if (const auto* u = v.as_unsigned()) {
    if (*u > max) return fail(invalid_value(v, name));
    magnitude = *u;
    negative = false;
    return {};
  }
  if (const auto* i = v.as_negative()) {
    if (*i < min) return fail(invalid_value(v, name));
    // -(i + 1) + 1 avoids overflow at INT64_MIN.
    magnitude = static_cast<std::uint64_t>(-(*i + 1)) + 1;
    negative = true;
    return {};
  }
  // A floating-point number ends up here as well, so 1.0 is not taken for an integer.
  return fail(invalid_type(v, name));
}

}  // namespace corvella::support::json
