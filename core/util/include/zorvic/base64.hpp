// Base64 (RFC 4648). The standard alphabet is written with canonical "="
// padding and read strictly: length a multiple of four, padding only where the
// data needs it, the unused low bits of the last symbol zero, no white space.
// The URL-safe alphabet is written and read without padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::base64 {

// Why a text is not canonical base64, e.g. "Invalid symbol 45, offset 2.".
struct DecodeError {
  std::string message;
};

std::string encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);
// For secrets: the decoded bytes live in a wiping container from the start.
Result<SecretBytes, DecodeError> decode_secret(std::string_view text);
SecretString encode_secret(std::span<const std::uint8_t> bytes);

std::string encode_url(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>, DecodeError> decode_url(std::string_view text);

}  // namespace zorvic::base64
