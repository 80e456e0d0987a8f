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
#include "zorvic/json/schema.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic {

namespace secret {
// The limits of a secret's texts (the page reads the same numbers).
inline constexpr std::size_t kMaxNameBytes = 200;            // trimmed, bytes of UTF-8
inline constexpr std::size_t kMaxTextBytes = 4096;           // username, password, url, notes
inline constexpr std::size_t kMaxFields = 20;
inline constexpr std::size_t kMaxFieldIdBytes = 64;
inline constexpr std::size_t kMaxLabelChars = 100;           // trimmed, Unicode scalar values
inline constexpr std::size_t kMaxValueChars = 4096;          // Unicode scalar values
inline constexpr std::size_t kMaxProjectNameChars = 100;     // trimmed, Unicode scalar values
inline constexpr std::size_t kMaxPayloadBytes = 49152;       // the payload's JSON text
// The payload format version written.
inline constexpr std::uint32_t kPayloadVersion = 1;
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

  // {"id", "label", "value", "secret"}; "secret" may be left out (false).
  static constexpr auto json_schema() {
    using T = CustomField;
    return json::record("CustomField", json::field("id", &T::id), json::field("label", &T::label),
                        json::field("value", &T::value), json::field("secret", &T::secret, json::defaulted));
  }
};
// A list whose every block, spare capacity included, is wiped when released.
using CustomFields = std::vector<CustomField, WipingAllocator<CustomField>>;

// The first look at an opened payload: its format version alone.
struct FormatTag {
  std::uint32_t v = 0;
  static constexpr auto json_schema() { return json::record("FormatTag", json::field("v", &FormatTag::v)); }
};

// The plaintext of one secret; every text is wiped when it is destroyed. Its
// JSON (json::Codec below) is compact {"v":1,"username","password","url",
// "notes","fields"}, "fields" only when there are any; on reading, "url",
// "notes" and "fields" may be left out and other members are skipped.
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

  // Validates the name and the payload, writes the payload's JSON (at most
  // 49152 bytes) and seals it under the purpose `secret`, bound to the trimmed name.
  Result<Sealed, CryptoError> encrypt(std::string_view name, const SecretPayload& payload) const;
  // Opens a payload sealed by encrypt under the same (trimmed) name.
  Result<SecretPayload, CryptoError> decrypt(std::string_view name, const Sealed& sealed) const;

  const Key32& key() const noexcept { return key_; }

 private:
  Key32 key_;
};

}  // namespace zorvic

template <>
struct zorvic::json::Codec<zorvic::SecretPayload> {
  static constexpr auto schema = [] {
    using T = SecretPayload;
    return json::record("SecretPayload", json::field("username", &T::username), json::field("password", &T::password),
                        json::field("url", &T::url, json::defaulted), json::field("notes", &T::notes, json::defaulted),
                        json::field("fields", &T::fields, json::defaulted));
  }();
  template <class Src>
  static bool read(Src& src, SecretPayload& out) {
    return schema.read(src, out);
  }
  template <class W>
  static void write(W& w, const SecretPayload& p) {
    w.begin_object();
    w.key("v");
    w.uinteger(secret::kPayloadVersion);
    for (auto [name, text] : {std::pair{"username", &p.username}, std::pair{"password", &p.password},
                              std::pair{"url", &p.url}, std::pair{"notes", &p.notes}}) {
      w.key(name);
      w.string(text->view());
    }
    if (!p.fields.empty()) {
      w.key("fields");
      Codec<CustomFields>::write(w, p.fields);
    }
    w.end_object();
  }
};

// Read and written through the instantiations in record_codecs.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::CustomField);
ZORVIC_JSON_EXTERN_RECORD(zorvic::FormatTag);
