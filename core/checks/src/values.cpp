/*
 * Tests short texts against fixed character sets and sizes: an opaque OAuth value, an install id
 * and a telemetry code location. The character tests are plain ASCII comparisons, so the locale
 * plays no part and the bytes of a non-ASCII UTF-8 character are refused.
 */
#include "zorvic/checks/values.hpp"

#include <algorithm>

namespace zorvic {
namespace {

bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

namespace api {

Result<void, OpaqueValueError> check_opaque_oauth_value(std::string_view value) {
  if (value.empty()) return Err(OpaqueValueError::Empty);
  for (char c : value) {
    if (!alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return Err(OpaqueValueError::BadCharacter);
  }
  // Comes after the loop, so a value that is both too long and badly spelled reports BadCharacter.
  if (value.size() > kMaxOpaqueOAuthValueBytes) return Err(OpaqueValueError::TooLong);
  return Ok();
}

}  // namespace api

namespace telemetry {

bool is_install_id(std::string_view text) noexcept {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<Frame, std::string> Frame::try_from(std::string text) {
  static constexpr std::string_view marks = "$+-./:<>_";
  const bool ok = !text.empty() && text.size() <= kMaxBytes && std::all_of(text.begin(), text.end(), [](char c) {
    return alnum(c) || marks.find(c) != std::string_view::npos;
  });
  if (!ok) return Err(std::string("not a code location"));
  return Frame(std::move(text));
}

}  // namespace telemetry
}  // namespace zorvic
