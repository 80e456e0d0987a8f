// The version rule shared by every versioned record of the core.
#pragma once

#include <cstdint>
#include <string_view>

#include "zorvic/crypto/error.hpp"
#include "zorvic/result.hpp"

namespace zorvic::crypto_detail {

// Version 1 passes; above 1 is a newer format, 0 an unreadable one.
inline Result<void, CryptoError> check_version(std::string_view noun, std::uint32_t v) {
  if (v > 1) return Err(CryptoError::newer_format(noun, v));
  if (v == 0) return Err(CryptoError::unreadable_format(noun, 0));
  return Ok();
}

}  // namespace zorvic::crypto_detail
