// Sealing under purpose labels: AES-256-GCM with associated data that binds a
// record to its purpose (label), an optional context (a secret's name, a user id)
// and the format version. A record opened under another purpose, context or key
// fails exactly like one opened with a wrong key.
//
//   Sealed s = aead::encrypt(key, bytes, purpose::owner_copy());
//   auto plain = aead::decrypt(key, s, purpose::owner_copy());  // SecretBytes or CryptoError
//   json::to_string(s)  -> {"v":1,"nonce":"<16 base64 characters>","ciphertext":"..."}
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zorvic/base64.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/json/schema.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic {

// The format version every sealed record is written with.
inline constexpr std::uint32_t kSealedVersion = 1;

namespace aead {

// The nonce as a JSON string of standard base64 (16 characters for 12 bytes).
template <class W>
void serialize_nonce(W& w, std::span<const std::uint8_t> nonce) {
  w.string(base64::encode(nonce));
}

// Reads a nonce from a JSON string, from text, bytes or a held value alike. A
// base64 fault reads "invalid encoding: base64: {description}" (the display text
// of CryptoError::encoding); a length other than 12 reads "nonce must be 12 bytes".
template <class Src>
bool deserialize_nonce(Src& src, std::vector<std::uint8_t>& out) {
  if (!json::Base64::read(src, out)) return false;
  if (out.size() != 12) return src.fail(json::Error::custom("nonce must be 12 bytes"));
  return true;
}

// The two above as a member codec: json::field("nonce", &R::nonce, json::with<aead::NonceCodec>).
struct NonceCodec {
  template <class Src>
  static bool read(Src& src, std::vector<std::uint8_t>& out) {
    return deserialize_nonce(src, out);
  }
  template <class W>
  static void write(W& w, const std::vector<std::uint8_t>& nonce) {
    serialize_nonce(w, nonce);
  }
};

}  // namespace aead

// One sealed value: {v, nonce (12 bytes), ciphertext (plaintext + 16-byte tag)}.
// JSON: {"v", "nonce", "ciphertext"} in that order (or an array of the three);
// all three required, other members skipped.
struct Sealed {
  std::uint32_t v = kSealedVersion;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
  friend bool operator==(const Sealed&, const Sealed&) = default;

  static constexpr auto json_schema() {
    using T = Sealed;
    return json::record("Sealed", json::field("v", &T::v),
                        json::field("nonce", &T::nonce, json::with<aead::NonceCodec>),
                        json::field("ciphertext", &T::ciphertext, json::with<json::Base64>));
  }
};

// The purpose of one sealing. `what` names the sealed thing in error texts and
// takes no part in the cryptography; `label` and `context` are bound into the
// associated data. `what` and `label` must be static texts (the functions of
// namespace `purpose` below give every context the system uses).
struct AeadContext {
  std::string_view what;
  std::string_view label;
  std::vector<std::uint8_t> context;
};

namespace purpose {
// The identity private key, under the private-key-encryption key.
AeadContext vault_key();
// A secret's key sealed to a member (sealed box).
AeadContext shared_key();
// The owner's copy of a secret's key, under the self-wrap key.
AeadContext owner_copy();
// A secret's payload, bound to its trimmed name (see secret::validate_name).
AeadContext secret(std::string_view trimmed_name);
// The server's device challenge, sealed to the account's public key.
AeadContext device_challenge();
// The saved session's key, under the self-wrap key, bound to the user id.
AeadContext saved_session_key(std::int64_t user_id);
// The saved session's credentials, under the saved session's key.
AeadContext saved_session(std::int64_t user_id);
// The saved session's device credential, under the device-credential key.
AeadContext device_credential(std::int64_t user_id);
}  // namespace purpose

namespace aead {

// 00 00 00 01, the label, 00, the context bytes.
std::vector<std::uint8_t> associated_data(const AeadContext& ctx);

// Seals under a fresh random nonce; never fails. The plaintext is only read.
Sealed encrypt(const Key32& key, std::span<const std::uint8_t> plaintext, const AeadContext& ctx);

// Checks, in order: v above 1 (NewerFormat), v 0 (UnreadableFormat), a nonce
// not of 12 bytes (Encoding "nonce must be 12 bytes"), authentication (Decrypt).
Result<SecretBytes, CryptoError> decrypt(const Key32& key, const Sealed& sealed, const AeadContext& ctx);

}  // namespace aead
}  // namespace zorvic

// Read and written through the instantiations in record_codecs.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::Sealed);
