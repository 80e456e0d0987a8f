/*
 * Interprets response bodies as JSON: the server's error text, or nothing when the body does not
 * decode as an ErrorBody, and a test for a body that decodes as null.
 */
#include "zorvic/client/error_body.hpp"

namespace zorvic::client::detail {

std::optional<std::string> read_error_body(std::span<const std::uint8_t> body) {
  auto parsed = json::decode_body<ErrorBody>(body);
  if (!parsed) return std::nullopt;
  return std::move(parsed->error);
}

bool is_null_body(std::span<const std::uint8_t> body) { return json::decode_nothing(body).ok(); }

}  // namespace zorvic::client::detail
