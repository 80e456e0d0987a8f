// Identity key pairs (X25519), sealed boxes and fingerprints.
//
//   Identity me = Identity::generate();
//   auto box = identity::seal_to(their_key, key_bytes, purpose::shared_key());
//   auto plain = identity::open_sealed(me, *box, purpose::shared_key());
//   std::string fp = me.public_key().fingerprint();   // "1a2b-3c4d-...", 29 characters
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic {

// Standard base64 of 32 bytes (44 characters) to the 32 bytes. Failures are
// Encoding: "base64: {decoder's description}" or "{noun} must be 32 bytes".
Result<std::array<std::uint8_t, 32>, CryptoError> decode_key32(std::string_view text, std::string_view noun);

// An X25519 public key (the u-coordinate, little-endian); wiped when destroyed.
// Nothing about it is secret, so its bytes live in the object itself rather
// than in the secrets' arena: copying one cannot fail, and a list of records
// holding keys grows by moving them instead of copying every record.
class PublicKey {
 public:
  PublicKey() = default;  // 32 zero bytes, for readers to fill
  explicit PublicKey(std::span<const std::uint8_t, 32> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), key_.begin());
  }
  PublicKey(const PublicKey&) noexcept = default;
  PublicKey(PublicKey&&) noexcept = default;
  PublicKey& operator=(const PublicKey&) noexcept = default;
  PublicKey& operator=(PublicKey&&) noexcept = default;
  ~PublicKey() { wipe(key_.data(), key_.size()); }
  // decode_key32 with the noun "public key".
  static Result<PublicKey, CryptoError> from_base64(std::string_view text);

  std::span<const std::uint8_t, 32> bytes() const noexcept { return key_; }
  // Standard base64 with padding, 44 characters: the text form in every record.
  std::string to_base64() const;
  // The first 12 bytes of SHA-256 of the key, as six groups of four lower-case
  // hexadecimal digits joined by "-".
  std::string fingerprint() const;

  friend bool operator==(const PublicKey& a, const PublicKey& b) noexcept {
    return constant_time_equal(std::span<const std::uint8_t>(a.key_), std::span<const std::uint8_t>(b.key_));
  }

 private:
  std::array<std::uint8_t, 32> key_{};
};
static_assert(std::is_nothrow_move_constructible_v<PublicKey>);

// The account's key pair. The secret is kept unclamped as drawn or decrypted;
// the public key is always computed from it.
class Identity {
 public:
  static Identity generate();
  // Builds the pair from its 32 secret bytes.
  static Identity from_secret(const Key32& secret);
  // Opens the account's sealed private key (purpose "vault key") with the
  // private-key-encryption key; the plaintext must be 32 bytes.
  static Result<Identity, CryptoError> decrypt_private_key(const Key32& key, const Sealed& sealed);
  // Seals the private key the way decrypt_private_key opens it.
  Sealed encrypt_private_key(const Key32& key) const;

  const PublicKey& public_key() const noexcept { return public_; }
  const Key32& secret() const noexcept { return secret_; }

 private:
  Identity(const Key32& secret, const PublicKey& pub) : secret_(secret), public_(pub) {}
  Key32 secret_;
  PublicKey public_;
};

// A value sealed to one public key by a one-time ephemeral key pair.
// JSON: {"ephemeral_public", "v", "nonce", "ciphertext"}: the Sealed members
// stand beside the key.
struct SealedBox {
  PublicKey ephemeral_public;
  Sealed sealed;
  friend bool operator==(const SealedBox&, const SealedBox&) = default;

  static constexpr auto json_schema() {
    return json::record("SealedBox", json::field("ephemeral_public", &SealedBox::ephemeral_public),
                        json::inline_record(&SealedBox::sealed));
  }
};

namespace identity {

// HKDF-SHA256: salt = ephemeral public key then recipient public key, input key
// material = the X25519 shared secret, info = the sealed-box label.
Key32 sealed_box_key(const Key32& shared_secret, const PublicKey& ephemeral_public, const PublicKey& recipient);

// Fails with InvalidInput "recipient public key is a low-order point" when the
// shared secret is zero.
Result<SealedBox, CryptoError> seal_to(const PublicKey& recipient, std::span<const std::uint8_t> plaintext,
                                       const AeadContext& ctx);

// Fails with Decrypt for an ephemeral key of low order, else as aead::decrypt.
Result<SecretBytes, CryptoError> open_sealed(const Identity& me, const SealedBox& box, const AeadContext& ctx);

// Keeps only the ASCII hexadecimal digits, upper case written as lower case.
std::string normalize_fingerprint(std::string_view typed);

}  // namespace identity
}  // namespace zorvic

// A public key in JSON: standard base64 of its 32 bytes (44 characters), read
// through decode_key32 with the noun "public key".
template <>
struct zorvic::json::Codec<zorvic::PublicKey> {
  template <class Src>
  static bool read(Src& src, PublicKey& out) {
    return read_text(src, [&](std::string_view text) -> Result<void, std::string> {
      auto key = PublicKey::from_base64(text);
      if (!key) return Err(key.error().message());
      out = *key;
      return Ok();
    });
  }
  template <class W>
  static void write(W& w, const PublicKey& k) {
    w.string(k.to_base64());
  }
};

// Read and written through the instantiations in record_codecs.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::SealedBox);
