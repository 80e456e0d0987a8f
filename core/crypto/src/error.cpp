/*
 * Builds the text of a CryptoError: the kind selects the sentence, and only some kinds splice in
 * the detail or the format number, so Decrypt and Kdf say nothing about the particular input.
 */
#include "zorvic/crypto/error.hpp"

namespace zorvic {

std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::Decrypt: return "decryption failed: wrong key or tampered data";
    case Kind::Kdf: return "key derivation failed";
    case Kind::Encoding: return "invalid encoding: " + detail_;
    case Kind::NewerFormat:
      return "this " + detail_ + " was saved by a newer version of zorvic (format " + std::to_string(version_) +
             "); update the app to open it";
    case Kind::UnreadableFormat:
      return "this " + detail_ + " is in format " + std::to_string(version_) +
             ", which this version of zorvic cannot read";
    case Kind::InvalidInput: return "invalid input: " + detail_;
  }
  // A kind that matches no case gives an empty text.
  return {};
}

}  // namespace zorvic
