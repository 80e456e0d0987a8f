// ErrorBody: the body the server sends with a refused request. Only the
// request path reads it; its `error` becomes the failure's message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zorvic/json/json.hpp"

namespace zorvic::client {

struct ErrorBody {
  std::string error;                // the server's explanation, for the person
  std::optional<std::string> code;  // the server's code word; nothing depends on it

  static constexpr auto json_schema() {
    using T = ErrorBody;
    return json::record("ErrorBody", json::field("error", &T::error), json::field("code", &T::code));
  }
  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

// The longest server explanation that reaches the person, in Unicode scalar
// values; a longer one is cut there and ends with "…".
inline constexpr std::size_t kMaxServerMessageChars = 500;

namespace detail {
// The `error` member of a body that reads as an ErrorBody, cut to
// kMaxServerMessageChars; none otherwise (the reading error is dropped: it
// never reaches a message).
std::optional<std::string> read_error_body(std::span<const std::uint8_t> body);
// True when the whole body is the JSON value null, white space around it allowed.
bool is_null_body(std::span<const std::uint8_t> body);
}  // namespace detail

}  // namespace zorvic::client
