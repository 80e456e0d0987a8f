/*
 * Manages X25519 key pairs and encrypts data to a public key. To seal, a one-time key pair is
 * combined with the recipient's public key, and HKDF turns the shared secret and both public keys
 * into the AEAD key; the recipient reaches the same key from their own secret and the one-time
 * public key in the box. Each Identity made here computes its public key from its secret, so the
 * two cannot disagree.
 */
#include "zorvic/crypto/identity.hpp"

#include "zorvic/base64.hpp"
#include "zorvic/crypto/labels.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/text.hpp"

namespace zorvic {

Result<std::array<std::uint8_t, 32>, CryptoError> decode_key32(std::string_view text, std::string_view noun) {
  auto bytes = base64::decode(text);
  if (!bytes) return Err(CryptoError::encoding("base64: " + bytes.error().message));
  if (bytes->size() != 32) return Err(CryptoError::encoding(std::string(noun) + " must be 32 bytes"));
  // Left uninitialised: the size check above guarantees that the copy fills all 32 bytes.
  std::array<std::uint8_t, 32> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Checks only encoding and length. A low-order point is accepted here and refused later, in
// seal_to.
Result<PublicKey, CryptoError> PublicKey::from_base64(std::string_view text) {
  auto bytes = decode_key32(text, "public key");
  if (!bytes) return Err(std::move(bytes).error());
  return PublicKey(*bytes);
}

std::string PublicKey::to_base64() const { return base64::encode(bytes()); }

// The first 12 bytes of the key's SHA-256 give 24 hex digits, cut into six groups of four; with
// five hyphens that makes the 29 characters reserved.
std::string PublicKey::fingerprint() const {
  auto digest = crypto::sha256(bytes());
  std::string hex = text::hex_lower(std::span<const std::uint8_t>(digest.data(), 12));
  std::string out;
  out.reserve(29);
  for (std::size_t g = 0; g < 6; ++g) {
    if (g) out.push_back('-');
    out.append(hex, g * 4, 4);
  }
  return out;
}

Identity Identity::from_secret(const Key32& secret) { return Identity(secret, PublicKey(crypto::x25519_base(secret))); }

Identity Identity::generate() {
  Key32 secret;
  crypto::random_bytes(secret.span());
  return from_secret(secret);
}

Result<Identity, CryptoError> Identity::decrypt_private_key(const Key32& key, const Sealed& sealed) {
  auto plain = aead::decrypt(key, sealed, purpose::vault_key());
  if (!plain) return Err(std::move(plain).error());
  // `plain` is a wiping buffer: its bytes are gone on every path out.
  if (plain->size() != 32) return Err(CryptoError::encoding("private key must be 32 bytes"));
  // The public key is recomputed from the decrypted secret, so a caller holding a separately
  // stored public key has to compare the two itself.
  return from_secret(Key32(std::span<const std::uint8_t, 32>(plain->data(), 32)));
}

// Uses the same purpose as decrypt_private_key; the two must change together.
Sealed Identity::encrypt_private_key(const Key32& key) const {
  return aead::encrypt(key, secret_, purpose::vault_key());
}

namespace identity {

// The salt is the ephemeral key followed by the recipient's key. Both sides must keep this order,
// or they derive different keys.
Key32 sealed_box_key(const Key32& shared_secret, const PublicKey& ephemeral_public, const PublicKey& recipient) {
  std::array<std::uint8_t, 64> salt;
  std::copy(ephemeral_public.bytes().begin(), ephemeral_public.bytes().end(), salt.begin());
  std::copy(recipient.bytes().begin(), recipient.bytes().end(), salt.begin() + 32);
  return crypto::hkdf_sha256(salt, shared_secret, text::bytes_of(labels::kSealedBox));
}

Result<SealedBox, CryptoError> seal_to(const PublicKey& recipient, std::span<const std::uint8_t> plaintext,
                                       const AeadContext& ctx) {
  // The ephemeral secret, the shared secret and the key are wiping types.
  Key32 ephemeral_secret;
  crypto::random_bytes(ephemeral_secret.span());
  PublicKey ephemeral_public(crypto::x25519_base(ephemeral_secret));
  auto shared = crypto::x25519(ephemeral_secret, recipient.bytes());
  // The recipient is the caller's input, so this is invalid input; open_sealed reports the same
  // condition as a failed decryption, because there the point comes from the box.
  if (!shared) return Err(CryptoError::invalid_input("recipient public key is a low-order point"));
  Key32 key = sealed_box_key(*shared, ephemeral_public, recipient);
  return SealedBox{ephemeral_public, aead::encrypt(key, plaintext, ctx)};
}

Result<SecretBytes, CryptoError> open_sealed(const Identity& me, const SealedBox& box, const AeadContext& ctx) {
  auto shared = crypto::x25519(me.secret(), box.ephemeral_public.bytes());
  if (!shared) return Err(CryptoError::decrypt());
  Key32 key = sealed_box_key(*shared, box.ephemeral_public, me.public_key());
  return aead::decrypt(key, box.sealed, ctx);
}

// Drops whatever is not a hex digit and lowers the rest: "AB12-cd34" becomes "ab12cd34". The
// length is not checked, and input without hex digits gives an empty string.
// PublicKey::fingerprint includes hyphens, so it needs the same treatment before a comparison.
std::string normalize_fingerprint(std::string_view typed) {
  std::string out;
  out.reserve(24);
  for (char c : typed) {
    if (text::hex_digit_value(c) < 0) continue;
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace identity
}  // namespace zorvic
