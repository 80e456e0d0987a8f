// Secret payloads and secret keys: the plaintext of one secret, every limit on
// its texts, and the operations that seal, open and unwrap it.
//
//   SecretKey key = SecretKey::generate();
//   auto sealed = key.encrypt(name, payload);          // validates name and payload first
//   auto opened = key.decrypt(name, *sealed);          // SecretPayload or CryptoError
//   auto k = SecretKey::unwrap_owner(self_wrap_key, owner_copy);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic {

namespace secret {
// The limits of a secret's texts (the page reads the same numbers).
inline constexpr std::size_t MAX_NAME_BYTES = 200;           // trimmed, bytes of UTF-8
inline constexpr std::size_t MAX_TEXT_BYTES = 4096;          // username, password, url, notes
inline constexpr std::size_t MAX_FIELDS = 20;
inline constexpr std::size_t MAX_FIELD_ID_BYTES = 64;
inline constexpr std::size_t MAX_LABEL_CHARS = 100;          // trimmed, Unicode scalar values
inline constexpr std::size_t MAX_VALUE_CHARS = 4096;         // Unicode scalar values
inline constexpr std::size_t MAX_PROJECT_NAME_CHARS = 100;   // trimmed, Unicode scalar values
inline constexpr std::size_t MAX_PAYLOAD_BYTES = 49152;      // the payload's JSON text
// The payload format version written.
inline constexpr std::uint32_t PAYLOAD_VERSION = 1;
}  // namespace secret

// One extra field of a secret. Its texts are wiped when it is destroyed.
struct CustomField {
  SecretString id;     // 1 to 64 hexadecimal digits, unique within the secret
  SecretString label;  // shown to the person
  SecretString value;
  bool secret = false;  // hidden on screen, revealed or copied one at a time

  CustomField() = default;
  CustomField(const CustomField&) = default;
  CustomField(CustomField&&) = default;
  CustomField& operator=(const CustomField&) = default;
  CustomField& operator=(CustomField&&) = default;
  ~CustomField() { wipe(&secret, sizeof secret); }
  friend bool operator==(const CustomField&, const CustomField&) = default;
};
// A list whose every block, spare capacity included, is wiped when released.
using CustomFields = std::vector<CustomField, WipingAllocator<CustomField>>;

// The plaintext of one secret; every text is wiped when it is destroyed.
struct SecretPayload {
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString notes;
  CustomFields fields;

  // The rules every saved secret meets; the first failure wins (InvalidInput).
  Result<void, CryptoError> validate() const;
  friend bool operator==(const SecretPayload&, const SecretPayload&) = default;
};

namespace secret {
// Each gives the text trimmed of Unicode white space, or InvalidInput.
Result<std::string, CryptoError> validate_name(std::string_view name);
Result<std::string, CryptoError> validate_label(std::string_view label);
Result<std::string, CryptoError> validate_project_name(std::string_view name);
// 16 lower-case hexadecimal digits from 8 random bytes.
std::string new_field_id();
}  // namespace secret

// A secret's own key; wiped when destroyed.
class SecretKey {
 public:
  explicit SecretKey(const Key32& bytes) noexcept : key_(bytes) {}
  // 32 bytes from the secure random source.
  static SecretKey generate();

  // Opens the owner's copy (purpose owner_copy) with the self-wrap key.
  static Result<SecretKey, CryptoError> unwrap_owner(const Key32& self_wrap_key, const Sealed& copy);
  // Opens the copy sealed to this member (purpose shared_key).
  static Result<SecretKey, CryptoError> unwrap_with(const Identity& me, const SealedBox& copy);

  const Key32& key() const noexcept { return key_; }

 private:
  Key32 key_;
};

}  // namespace zorvic
