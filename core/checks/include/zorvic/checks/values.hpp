// Small checks on values that go into a URL or a report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zorvic/result.hpp"

namespace zorvic {

namespace api {

inline constexpr std::size_t kMaxOpaqueOAuthValueBytes = 512;

// Why a value from the server was refused for the Google sign-in address.
enum class OpaqueValueError { Empty, TooLong, BadCharacter };

// Accepts 1 to 512 bytes, each an RFC 3986 unreserved character (A-Z, a-z, 0-9,
// "-", ".", "_", "~"). Tested in order: empty, then any other byte (even in a
// value that is also too long), then the length.
Result<void, OpaqueValueError> check_opaque_oauth_value(std::string_view value);

}  // namespace api

namespace telemetry {

// Exactly 32 lower-case hexadecimal digits.
bool is_install_id(std::string_view text) noexcept;

// One code location of a crash report: 1 to 200 bytes of A-Z, a-z, 0-9 and
// "$+-./:<>_". Made only through try_from, so every Frame obeys the rule.
class Frame {
 public:
  static inline constexpr std::size_t kMaxBytes = 200;
  // The error is the text "not a code location".
  static Result<Frame, std::string> try_from(std::string text);

  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const Frame&, const Frame&) = default;

 private:
  explicit Frame(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace telemetry
}  // namespace zorvic
