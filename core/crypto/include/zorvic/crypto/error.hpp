// CryptoError: the one error type of the cryptographic core. Its display text
// (`message()`) is shown to the person unchanged by every other layer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace zorvic {

class CryptoError {
 public:
  enum class Kind { Decrypt, Kdf, Encoding, NewerFormat, UnreadableFormat, InvalidInput };

  // "decryption failed: wrong key or tampered data"
  static CryptoError decrypt() { return CryptoError(Kind::Decrypt, {}, 0); }
  // "key derivation failed"
  static CryptoError kdf() { return CryptoError(Kind::Kdf, {}, 0); }
  // "invalid encoding: {detail}"
  static CryptoError encoding(std::string detail) { return CryptoError(Kind::Encoding, std::move(detail), 0); }
  // "this {noun} was saved by a newer version of zorvic (format {v}); update the app to open it"
  static CryptoError newer_format(std::string_view noun, std::uint32_t version) {
    return CryptoError(Kind::NewerFormat, std::string(noun), version);
  }
  // "this {noun} is in format {v}, which this version of zorvic cannot read"
  static CryptoError unreadable_format(std::string_view noun, std::uint32_t version) {
    return CryptoError(Kind::UnreadableFormat, std::string(noun), version);
  }
  // "invalid input: {detail}"
  static CryptoError invalid_input(std::string detail) { return CryptoError(Kind::InvalidInput, std::move(detail), 0); }

  Kind kind() const noexcept { return kind_; }
  // The detail of Encoding and InvalidInput; the noun of the two format kinds.
  const std::string& detail() const noexcept { return detail_; }
  // The format version of the two format kinds.
  std::uint32_t version() const noexcept { return version_; }
  // The display text.
  std::string message() const;

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  CryptoError(Kind k, std::string detail, std::uint32_t v) : kind_(k), detail_(std::move(detail)), version_(v) {}
  Kind kind_;
  std::string detail_;
  std::uint32_t version_;
};

inline std::ostream& operator<<(std::ostream& os, const CryptoError& e) { return os << e.message(); }

}  // namespace zorvic
