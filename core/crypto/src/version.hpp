// The version rule shared by every versioned record of the core, and the
// wording of a fault found in decrypted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zorvic/crypto/error.hpp"
#include "zorvic/json/error.hpp"
#include "zorvic/result.hpp"

namespace zorvic::crypto_detail {

// Version 1 passes; above 1 is a newer format, 0 an unreadable one.
inline Result<void, CryptoError> check_version(std::string_view noun, std::uint32_t v) {
  if (v > 1) return Err(CryptoError::newer_format(noun, v));
  if (v == 0) return Err(CryptoError::unreadable_format(noun, 0));
  return Ok();
}

// A reading fault of decrypted text, worded without what was found there: the
// reader's texts quote a found value ("invalid type: string \"...\", expected
// u64", "unknown variant `...`"), and a decrypted value must never reach a
// message. What was expected and where are kept.
inline std::string describe_without_values(const json::Error& e) {
  std::string head;
  switch (e.kind) {
    case json::ErrorKind::invalid_type: head = "invalid type"; break;
    case json::ErrorKind::invalid_value: head = "invalid value"; break;
    case json::ErrorKind::unknown_variant: head = "unknown variant"; break;
    case json::ErrorKind::unknown_field: head = "unknown field"; break;
    default: return e.to_string();
  }
  // The expected part comes from the record's own names, after the found part.
  const auto expected = e.message.rfind(", expected ");
  if (expected != std::string::npos) head += e.message.substr(expected);
  json::Error plain = e;
  plain.message = std::move(head);
  return plain.to_string();
}

}  // namespace zorvic::crypto_detail
