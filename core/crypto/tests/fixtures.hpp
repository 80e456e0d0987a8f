// Small helpers shared by the core's tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zorvic/crypto/secret.hpp"
#include "zorvic/text.hpp"

namespace zorvic::test {

// Turns text into byte spans and fills a CustomField in one call; a span owns nothing, so the text
// passed to bytes must outlive the result.
inline std::span<const std::uint8_t> bytes(std::string_view s) { return text::bytes_of(s); }

inline CustomField field(std::string_view id, std::string_view label, std::string_view value, bool hidden = false) {
  CustomField f;
  f.id = id;
  f.label = label;
  f.value = value;
  f.secret = hidden;
  return f;
}

}  // namespace zorvic::test
