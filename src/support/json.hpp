#pragma once
// Strict JSON reading for everything the shell takes from outside: the update
// manifest, updater settings, bridge arguments, notification options and the
// window-state file.
//
// nlohmann::json objects keep one member per name, so a document is first parsed
// into json::Value, which keeps every member in document order (duplicates too).
// Typed records are then read field by field, with messages in this form:
//   "missing field `version`"        "duplicate field `version`"
//   "invalid type: string \"x\", expected a boolean"
//   "invalid value: integer `-1`, expected u32"
//   "invalid length 3, expected struct ReleaseManifest with 6 elements"
//   "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"
//
// Example:
//
//   struct Entry { std::string url; std::string signature; };
//   struct Manifest {
//     std::string version;
//     std::optional<std::string> notes;       // optional: absent or null
//     std::optional<std::map<std::string, Entry>> platforms;
//     std::vector<std::string> tags;          // .optional(): absent keeps {}
//     std::uint32_t size = 0;
//     static const json::Record<Manifest>& json_record() {
//       static const json::Record<Manifest> record{"Manifest", {
//           json::field("version", &Manifest::version).alias("name"),
//           json::field("notes", &Manifest::notes),
//           json::field("platforms", &Manifest::platforms),
//           json::field("tags", &Manifest::tags).optional(),
//           json::field("size", &Manifest::size, check_size),  // custom converter
//       }, json::ArrayForm{.min_length = 5}};  // also accept [version, notes, ...]
//       return record;
//     }
//   };
//   template <> struct json::Reader<Entry> { ... }   // or give Entry a json_record()
//
//   Result<json::Value> doc = json::parse(text);
//   Result<Manifest> m = json::read<Manifest>(*doc);
//
// A type is readable when it is one of the built-ins (bool, std::string, the
// integer types with range checks, double, json::Value, nlohmann::json,
// std::optional, std::vector, std::map<std::string, T>, std::pair), has a static
// json_record(), or has a specialisation of json::Reader<T>.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace corvella::support::json {

struct Member;

// A parsed JSON value. Objects are vectors of members in document order and may
// hold the same name more than once; find() gives the last one, like most readers.
class Value {
 public:
  enum class Kind { null, boolean, negative_integer, unsigned_integer, floating, string, array, object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Constructors are defined after Member, which must be complete by then.
  Value();  // null
  explicit Value(std::nullptr_t);
  explicit Value(bool b);
  // Non-negative integers are kept unsigned, negative ones signed.
  explicit Value(std::int64_t i);
  explicit Value(std::uint64_t u);
  explicit Value(int i);
  explicit Value(double d);
  explicit Value(std::string s);
  explicit Value(const char* s);
  explicit Value(Array a);
  explicit Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_object() const noexcept { return kind() == Kind::object; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_string() const noexcept { return kind() == Kind::string; }

  // nullptr when the value is of another kind.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&data_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
  Array* as_array() noexcept { return std::get_if<Array>(&data_); }
  Object* as_object() noexcept { return std::get_if<Object>(&data_); }
  const std::int64_t* as_negative() const noexcept { return std::get_if<std::int64_t>(&data_); }
  const std::uint64_t* as_unsigned() const noexcept { return std::get_if<std::uint64_t>(&data_); }
  const double* as_double() const noexcept { return std::get_if<double>(&data_); }

  // Last member with this name, or nullptr (also for non-objects).
  const Value* find(std::string_view name) const noexcept;

  // How the value is named in "invalid type" messages: `null`, `boolean \`true\``,
  // `integer \`5\``, `floating point \`1.5\``, `string "x"`, `sequence`, `map`.
  std::string describe() const;

  // Conversion to and from nlohmann::json. Duplicate members collapse, the last
  // one wins (this is how the raw manifest is kept).
  nlohmann::json to_nlohmann() const;
  static Value from_nlohmann(const nlohmann::json& j);

  friend bool operator==(const Value&, const Value&);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(std::int64_t i) {
  if (i >= 0) data_ = static_cast<std::uint64_t>(i);
  else data_ = i;
}
inline Value::Value(std::uint64_t u) : data_(u) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Parses one JSON text (RFC 8259): only white space around the value (no byte
// order mark), strings must be valid UTF-8, numbers must fit a double, nesting
// deeper than 128 levels is refused with
// "recursion limit exceeded". Syntax errors carry the parser's description.
Result<Value> parse(std::string_view text);

// ----- message helpers (exposed so custom readers speak the same language) -----
std::string invalid_type(const Value& got, std::string_view expected);      // "invalid type: ..., expected ..."
std::string invalid_value(const Value& got, std::string_view expected);     // "invalid value: ..., expected ..."
std::string invalid_length(std::size_t length, std::string_view expected);  // "invalid length N, expected ..."
std::string missing_field(std::string_view name);                           // "missing field `name`"
std::string duplicate_field(std::string_view name);                         // "duplicate field `name`"
std::string unknown_variant(std::string_view got, std::span<const std::string_view> expected);

// ----- readers -----
// Specialise to make a type readable: static Result<void> read(const Value&, T& out).
template <class T>
struct Reader;

template <class T>
concept HasRecord = requires { T::json_record(); };

template <class T>
concept Readable = requires(const Value& v, T& out) {
  { Reader<T>::read(v, out) } -> std::same_as<Result<void>>;
};

template <class T>
Result<void> read_into(const Value& v, T& out);

template <class T>
Result<T> read(const Value& v) {
  T out{};
  if (auto r = read_into(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// A record (struct) read field by field.
template <class T>
class Field {
 public:
  using Apply = std::function<Result<void>(const Value&, T&)>;
  Field(std::string name, Apply apply, bool implicitly_optional)
      : name_(std::move(name)), apply_(std::move(apply)), optional_(implicitly_optional) {}

  // Another member name that sets the same field; giving both is a duplicate.
  Field&& alias(std::string name) && {
    aliases_.push_back(std::move(name));
    return std::move(*this);
  }
  // An absent field keeps the value the record starts with (its default).
  Field&& optional() && {
    optional_ = true;
    return std::move(*this);
  }

  const std::string& name() const noexcept { return name_; }
  bool matches(std::string_view key) const noexcept {
    if (key == name_) return true;
    for (const auto& a : aliases_)
      if (key == a) return true;
    return false;
  }
  bool is_optional() const noexcept { return optional_; }
  Result<void> apply(const Value& v, T& out) const { return apply_(v, out); }

 private:
  std::string name_;
  std::vector<std::string> aliases_;
  Apply apply_;
  bool optional_;
};

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

// A field read with the member type's own reader. std::optional members are
// optional (absent or null gives nullopt); other members are required unless
// .optional() is added.
template <class T, class M>
Field<T> field(std::string name, M T::* member) {
  return Field<T>(
      std::move(name), [member](const Value& v, T& out) { return read_into(v, out.*member); }, is_optional<M>::value);
}

// A field read with a converter: any callable Value -> Result<X>, where X is the
// member type or, for an std::optional<X> member, its inner type (null then
// gives nullopt without calling the converter).
template <class T, class M, class Convert>
  requires std::invocable<const Convert&, const Value&>
Field<T> field(std::string name, M T::* member, Convert convert) {
  return Field<T>(
      std::move(name),
      [member, convert = std::move(convert)](const Value& v, T& out) -> Result<void> {
        if constexpr (is_optional<M>::value &&
                      !std::is_same_v<typename std::invoke_result_t<const Convert&, const Value&>::value_type, M>) {
          if (v.is_null()) {
            (out.*member).reset();
            return {};
          }
        }
        auto r = convert(v);
        if (!r) return std::unexpected(std::move(r.error()));
        out.*member = std::move(*r);
        return {};
      },
      is_optional<M>::value);
}

// Whether (and how) a record may also be given as an array of its field values
// in field order. Fields past min_length may be left out; more elements than
// fields is an error.
struct ArrayForm {
  bool accepted = true;
  std::size_t min_length = std::numeric_limits<std::size_t>::max();  // default: every field
};

template <class T>
class Record {
 public:
  // `name` appears in messages: "expected struct <name>".
  Record(std::string name, std::vector<Field<T>> fields, std::optional<ArrayForm> array = std::nullopt)
      : name_(std::move(name)), fields_(std::move(fields)), array_(array) {}

  // Reads into `out`, which holds the defaults of optional fields.
  Result<void> read_into(const Value& v, T& out) const;
  Result<T> read(const Value& v) const {
    T out{};
    if (auto r = read_into(v, out); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::vector<Field<T>> fields_;
  std::optional<ArrayForm> array_;
};

// A string enumeration matched exactly; usable as a field converter.
//   const json::Enum<InstallMode> install_modes{{"basicUi", InstallMode::BasicUi}, ...};
//   json::field("installMode", &Windows::mode, install_modes).optional()
template <class E>
class Enum {
 public:
  Enum(std::initializer_list<std::pair<std::string_view, E>> variants) {
    for (const auto& [name, e] : variants) variants_.emplace_back(std::string(name), e);
  }
  Result<E> operator()(const Value& v) const {
    const std::string* s = v.as_string();
    if (s == nullptr) return fail(invalid_type(v, "string or map"));
    for (const auto& [name, e] : variants_)
      if (*s == name) return e;
    std::vector<std::string_view> names;
    for (const auto& p : variants_) names.push_back(p.first);
    return fail(unknown_variant(*s, names));
  }
  // The text of a value, for writing it back out.
  std::string_view name_of(E e) const {
    for (const auto& [name, value] : variants_)
      if (value == e) return name;
    return {};
  }

 private:
  std::vector<std::pair<std::string, E>> variants_;
};

// ----- built-in readers -----
template <>
struct Reader<bool> {
  static Result<void> read(const Value& v, bool& out);
};
template <>
struct Reader<std::string> {
  static Result<void> read(const Value& v, std::string& out);
};
template <>
struct Reader<double> {
  static Result<void> read(const Value& v, double& out);
};
template <>
struct Reader<Value> {
  static Result<void> read(const Value& v, Value& out) {
    out = v;
    return {};
  }
};
template <>
struct Reader<nlohmann::json> {
  static Result<void> read(const Value& v, nlohmann::json& out);
};

// Integers: any JSON integer in range; "u32", "i32", "u64", "i64" in messages.
Result<void> read_integer(const Value& v, std::int64_t min, std::uint64_t max, std::string_view name,
                          std::uint64_t& magnitude, bool& negative);
template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
struct Reader<I> {
  static Result<void> read(const Value& v, I& out) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    auto r = read_integer(v, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                          static_cast<std::uint64_t>(std::numeric_limits<I>::max()), type_name(), magnitude, negative);
    if (!r) return r;
    out = negative ? static_cast<I>(-static_cast<std::int64_t>(magnitude - 1) - 1) : static_cast<I>(magnitude);
    return {};
  }
  static constexpr std::string_view type_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
};

template <class M>
struct Reader<std::optional<M>> {
  static Result<void> read(const Value& v, std::optional<M>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    M inner{};
    if (auto r = read_into(v, inner); !r) return r;
    out = std::move(inner);
    return {};
  }
};

template <class M>
struct Reader<std::vector<M>> {
  static Result<void> read(const Value& v, std::vector<M>& out) {
    const auto* a = v.as_array();
    if (a == nullptr) return fail(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(a->size());
    for (const Value& e : *a) {
      M item{};
      if (auto r = read_into(e, item); !r) return r;
      out.push_back(std::move(item));
    }
    return {};
  }
};

// Maps keep the last of repeated keys, as map readers usually do.
template <class M>
struct Reader<std::map<std::string, M>> {
  static Result<void> read(const Value& v, std::map<std::string, M>& out) {
    const auto* o = v.as_object();
    if (o == nullptr) return fail(invalid_type(v, "a map"));
    out.clear();
    for (const Member& m : *o) {
      M item{};
      if (auto r = read_into(m.value, item); !r) return r;
      out.insert_or_assign(m.name, std::move(item));
    }
    return {};
  }
};

template <class A, class B>
struct Reader<std::pair<A, B>> {
  static Result<void> read(const Value& v, std::pair<A, B>& out) {
    const auto* a = v.as_array();
    if (a == nullptr) return fail(invalid_type(v, "a tuple of size 2"));
    if (a->size() < 2) return fail(invalid_length(a->size(), "a tuple of size 2"));
    if (a->size() > 2) return fail(invalid_length(a->size(), "fewer elements in array"));
    if (auto r = read_into((*a)[0], out.first); !r) return r;
    return read_into((*a)[1], out.second);
  }
};

template <HasRecord T>
struct Reader<T> {
  static Result<void> read(const Value& v, T& out) { return T::json_record().read_into(v, out); }
};

template <class T>
Result<void> read_into(const Value& v, T& out) {
  static_assert(Readable<T>, "no json::Reader for this type: add json_record() or specialise json::Reader");
  return Reader<T>::read(v, out);
}

template <class T>
Result<void> Record<T>::read_into(const Value& v, T& out) const {
  const std::string expecting = "struct " + name_;
  if (const auto* object = v.as_object()) {
    std::vector<bool> seen(fields_.size(), false);
    for (const Member& m : *object) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!fields_[i].matches(m.name)) continue;
        if (seen[i]) return fail(duplicate_field(fields_[i].name()));
        seen[i] = true;
        if (auto r = fields_[i].apply(m.value, out); !r) return r;
        break;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (!fields_[i].is_optional()) return fail(missing_field(fields_[i].name()));
    }
    return {};
  }
  if (const auto* array = v.as_array(); array != nullptr && array_ && array_->accepted) {
    // Elements are read in order, so a bad early element is reported before a
    // short array, and an over-long array only after all fields were read.
    const std::size_t count = fields_.size();
    const std::size_t min = std::min(array_->min_length, count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i >= array->size()) {
        if (i < min)
          return fail(invalid_length(
              i, expecting + " with " + std::to_string(count) + (count == 1 ? " element" : " elements")));
        break;
      }
      if (auto r = fields_[i].apply((*array)[i], out); !r) return r;
    }
    if (array->size() > count) return fail(invalid_length(array->size(), "fewer elements in array"));
    return {};
  }
  return fail(invalid_type(v, expecting));
}

}  // namespace corvella::support::json
