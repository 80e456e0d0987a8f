/*
 * Seals and opens records with AES-256-GCM, tying each to its purpose and, for some, to a user id
 * or a secret's name. The purpose functions pair a label with context bytes, which associated_data
 * joins with the format version for both encrypt and decrypt. The context is not stored in the
 * Sealed record, so the reader must rebuild it exactly.
 */
#include "zorvic/crypto/aead.hpp"

#include <algorithm>

#include "version.hpp"
#include "zorvic/crypto/labels.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic {
namespace purpose {
namespace {

std::vector<std::uint8_t> user_id_bytes(std::int64_t user_id) {
  auto u = static_cast<std::uint64_t>(user_id);
  std::vector<std::uint8_t> out(8);
  // Filled from the last byte back, so the order is big-endian: 258 gives six zero bytes, then 01
  // 02.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u);
    u >>= 8;
  }
  return out;
}

}  // namespace

AeadContext vault_key() { return {"vault key", labels::kVaultKey, {}}; }
AeadContext shared_key() { return {"shared key", labels::kSharedKey, {}}; }
AeadContext owner_copy() { return {"copy of a secret's key", labels::kOwnerCopy, {}}; }
AeadContext secret(std::string_view trimmed_name) {
  return {"secret", labels::kSecretPayload, {trimmed_name.begin(), trimmed_name.end()}};
}
AeadContext device_challenge() { return {"device challenge", labels::kDeviceChallenge, {}}; }
AeadContext saved_session_key(std::int64_t user_id) {
  return {"saved session key", labels::kSavedSessionKey, user_id_bytes(user_id)};
}
AeadContext saved_session(std::int64_t user_id) {
  return {"saved session", labels::kSavedSession, user_id_bytes(user_id)};
}
AeadContext device_credential(std::int64_t user_id) {
  return {"device credential", labels::kDeviceCredential, user_id_bytes(user_id)};
}

}  // namespace purpose

namespace aead {

std::vector<std::uint8_t> associated_data(const AeadContext& ctx) {
  const std::size_t l = ctx.label.size();
  // For saved_session this is 5 + 37 + 8 = 50 bytes, with the context from offset 42. Labels are
  // printable ASCII, so the zero marks where one ends.
  std::vector<std::uint8_t> ad(5 + l + ctx.context.size(), 0);  // the 0x00 after the label stays
  for (int i = 0; i < 4; ++i)
    ad[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kSealedVersion >> (24 - 8 * i));
  std::copy(ctx.label.begin(), ctx.label.end(), ad.begin() + 4);
  std::copy(ctx.context.begin(), ctx.context.end(), ad.begin() + 5 + static_cast<std::ptrdiff_t>(l));
  return ad;
}

Sealed encrypt(const Key32& key, std::span<const std::uint8_t> plaintext, const AeadContext& ctx) {
  // Drawn afresh for each call, since repeating a nonce under one key breaks GCM.
  auto nonce = crypto::random_array<crypto::kGcmNonceBytes>();
  Sealed s;
  s.v = kSealedVersion;
  s.ciphertext = crypto::aes256gcm_seal(key, nonce, associated_data(ctx), plaintext);
  s.nonce.assign(nonce.begin(), nonce.end());
  return s;
}

Result<SecretBytes, CryptoError> decrypt(const Key32& key, const Sealed& sealed, const AeadContext& ctx) {
  if (auto r = crypto_detail::check_version(ctx.what, sealed.v); !r) return Err(std::move(r).error());
  // Checked before the fixed 12-byte view below, which would otherwise read past a shorter nonce.
  if (sealed.nonce.size() != crypto::kGcmNonceBytes) { return Err(CryptoError::encoding("nonce must be 12 bytes")); }
  auto plain = crypto::aes256gcm_open(key, std::span<const std::uint8_t, 12>(sealed.nonce.data(), 12),
                                      associated_data(ctx), sealed.ciphertext);
  // A wrong key, purpose or context and altered bytes all give this same error.
  if (!plain) return Err(CryptoError::decrypt());
  return std::move(*plain);
}

}  // namespace aead
}  // namespace zorvic
