// The reading error of the JSON reader.
//
// A failed read gives exactly one `json::Error`: a message and, in most cases,
// the position where reading stopped (line from 1; column in bytes from 1, up to
// and including that byte). `to_string()` is the message followed by
// " at line L column C", or the message alone when there is no position.
//
// Positions:
//  - syntax faults (malformed JSON, end of input, nesting too deep) point at the
//    byte where reading stopped;
//  - faults in a value (wrong kind, out of range, missing or duplicate member,
//    unknown tag, encoding, time) point at the last byte consumed, e.g. "null"
//    read where a record was expected fails at line 1 column 4;
//  - faults found in a held value (`json::Value`) have no position of their own;
//    when such a value was a member or element of something read from bytes, the
//    error takes the position of the last byte of that member's value.
//
// The wording follows the familiar serde_json texts, e.g.
//   invalid type: null, expected struct SecretView
//   invalid value: integer `-1`, expected u32
//   invalid length 2, expected struct SecretForm with 7 elements
//   missing field `id`            duplicate field `id`
//   unknown variant `Own`, expected `own` or `shared`
//   trailing characters           EOF while parsing a value
//   recursion limit exceeded
// Codecs may supply their own message (`Error::custom`), e.g.
// "invalid encoding: base64: Invalid input length.".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvic::json {

enum class ErrorKind : std::uint8_t {
  syntax,           // malformed JSON (also trailing characters)
  eof,              // the input ends inside a value
  recursion_limit,  // more than 127 arrays/objects open at once
  invalid_type,     // a value of the wrong kind
  invalid_value,    // a value of the right kind but out of range
  invalid_length,   // an array form with too few (or, held, too many) elements
  missing_field,
  duplicate_field,
  unknown_field,    // only records that refuse members they do not list
  unknown_variant,  // a tag or name that names no variant
  custom,           // a codec's own message (encodings, times)
};

struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
 public:
  ErrorKind kind = ErrorKind::custom;
  std::string message;
  std::optional<Position> position;

  // The message, then " at line L column C" when there is a position.
  std::string to_string() const;

  // A codec's own message, e.g. an encoding fault.
  static Error custom(std::string message);
  // "invalid type: <found>, expected <expected>"; see `describe_*` for <found>.
  static Error invalid_type(std::string_view found, std::string_view expected);
  // "invalid value: <found>, expected <expected>"
  static Error invalid_value(std::string_view found, std::string_view expected);
  // "invalid length <length>, expected <expected>"
  static Error invalid_length(std::size_t length, std::string_view expected);
  static Error missing_field(std::string_view field);
  static Error duplicate_field(std::string_view field);
  // "unknown field `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
  static Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
  // "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
  static Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
  static Error syntax(ErrorKind kind, std::string_view message);
};

// Descriptions of a found value, as the invalid-type and invalid-value texts use
// them: "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"abc\"", "sequence", "map".
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view s);
std::string describe_bool(bool b);

// The shortest text that reads back as `v`, laid out as serde_json and ryu do:
// "1.0", "0.001", "1e-7", "1.5e300", "-0.0"; "null" is not produced here.
std::string format_float(double v);

}  // namespace zorvic::json
