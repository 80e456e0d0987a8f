/*
 * Decodes the server's error message, cut to kMaxServerMessageChars, and tests whether a body
 * holds nothing.
 */
#include "zorvic/client/net/error_body.hpp"

#include "zorvic/text.hpp"

namespace zorvic::client::detail {

std::optional<std::string> read_error_body(std::span<const std::uint8_t> body) {
  auto parsed = json::decode_body<ErrorBody>(body);
  if (!parsed) return std::nullopt;
  std::string& message = parsed->error;
  const std::string_view kept = text::truncate_chars(message, kMaxServerMessageChars);
  // kept views the start of message, so its byte length is the place to cut; the ellipsis comes on
  // top of the limit.
  if (kept.size() < message.size()) {
    message.resize(kept.size());
    message += "\u2026";
  }
  return std::move(message);
}

bool is_null_body(std::span<const std::uint8_t> body) { return json::decode_nothing(body).ok(); }

}  // namespace zorvic::client::detail
