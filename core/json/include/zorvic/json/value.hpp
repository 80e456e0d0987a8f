// The held JSON value.
//
// A `json::Value` is one of: null, a boolean, a non-negative integer (u64), a
// negative integer (i64), a floating-point number (any number with a fraction or
// an exponent, an integer outside both 64-bit ranges, or "-0"), a text, an array,
// or an object kept as an ordered list of (name, value) members in which a name
// given twice is listed twice.
//
// Texts are held in `SecretString`, so a held value may carry secrets (tokens
// beside a tag, page arguments with passphrases): they are wiped when the value
// is destroyed. Member names are plain strings.
//
// Make one with `json::parse` (bytes, duplicates kept) or `json::parse_page`
// (objects become maps: members sorted by name byte for byte, a repeated name
// keeps its last value; this is the form in which the page's command arguments
// are read). Read a record from one with `json::from_value<T>` (json.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorvic/secure.hpp"

namespace zorvic::json {

// The kind of a JSON value; `number` covers all three number classes.
enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  // Number classes and the other alternatives, in the order of `index()`.
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, SecretString, Array, Object>;

  // The constructors are defined below `Member`: building the variant needs
  // the destructor of `Object`, which needs `Member` complete.
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  // An integer is held in its class: non-negative as u64, negative as i64.
  Value(std::uint64_t u) noexcept;
  Value(std::int64_t i) noexcept;
  Value(int i) noexcept;
  Value(unsigned u) noexcept;
  Value(double d) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(SecretString s) noexcept;
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  Kind kind() const noexcept;
  bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(v_); }

  // Each accessor gives a pointer to the held alternative, or nullptr.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const noexcept { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_negative() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const noexcept { return std::get_if<double>(&v_); }
  const SecretString* as_string() const noexcept { return std::get_if<SecretString>(&v_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&v_); }
  Array* as_array() noexcept { return std::get_if<Array>(&v_); }
  Object* as_object() noexcept { return std::get_if<Object>(&v_); }

  // The value of the first member named `name` of an object; nullptr when this is
  // not an object or has no such member.
  const Value* find(std::string_view name) const noexcept;

  const Storage& storage() const noexcept { return v_; }
  Storage& storage() noexcept { return v_; }

  // Structural equality; numbers compare within their class (1 != 1.0).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  Storage v_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member& a, const Member& b) noexcept { return a.name == b.name && a.value == b.value; }
};

inline Value::Value() noexcept : v_(nullptr) {}
inline Value::Value(std::nullptr_t) noexcept : v_(nullptr) {}
inline Value::Value(bool b) noexcept : v_(b) {}
inline Value::Value(std::uint64_t u) noexcept : v_(u) {}
inline Value::Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(unsigned u) noexcept : Value(static_cast<std::uint64_t>(u)) {}
inline Value::Value(double d) noexcept : v_(d) {}
inline Value::Value(std::string_view s) : v_(SecretString(s)) {}
inline Value::Value(const char* s) : Value(std::string_view(s)) {}
inline Value::Value(SecretString s) noexcept : v_(std::move(s)) {}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Object o) noexcept : v_(std::move(o)) {}

// Turns every object inside `v` into the map form: members sorted by name (byte
// order), a name given twice keeps its last value.
void to_map_form(Value& v);

}  // namespace zorvic::json
