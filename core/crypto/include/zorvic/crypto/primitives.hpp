// The primitives the cryptographic core is built on (OpenSSL and libargon2
// underneath). Most code wants the purpose-bound operations of aead.hpp,
// kdf.hpp and identity.hpp instead; these are here for them, for the random
// draws of other layers (install ids, temporary names) and for known-answer tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvic/crypto/error.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::crypto {

// Fills `out` from the operating system's secure random source. The source is
// not expected to fail; if it does this throws std::runtime_error rather than
// hand out weaker bytes.
void random_bytes(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> a;
  random_bytes(a);
  return a;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// HKDF-SHA256 (RFC 5869) with a 32-byte output. An empty salt is the RFC's
// absent salt (32 zero bytes).
Key32 hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<const std::uint8_t> info);

// Argon2id (RFC 9106, version 0x13) with a 32-byte tag. Fails (Kdf) when the
// library refuses its input, e.g. a password longer than 2^32 - 1 bytes.
struct Argon2Params {
  std::uint32_t memory_kib;
  std::uint32_t passes;
  std::uint32_t lanes;
};
// The parameters of every key this system derives from a passphrase.
inline constexpr Argon2Params kArgon2Params{65536, 3, 1};
Result<Key32, CryptoError> argon2id(const Argon2Params& params, std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret = {},
                                    std::span<const std::uint8_t> associated = {});

// X25519 (RFC 7748). The scalar is clamped inside; the u-coordinate's top bit is
// ignored. `x25519` gives none when the result is zero (a low-order point).
std::array<std::uint8_t, 32> x25519_base(const Key32& scalar);
std::optional<Key32> x25519(const Key32& scalar, std::span<const std::uint8_t, 32> u);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;
// Writes ciphertext and tag into `out`, which must hold plaintext.size() + 16 bytes.
void aes256gcm_seal_into(const Key32& key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                         std::span<std::uint8_t> out);
std::vector<std::uint8_t> aes256gcm_seal(const Key32& key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
// None when authentication fails or the input is shorter than the tag; the
// plaintext lives in a wiping buffer.
std::optional<SecretBytes> aes256gcm_open(const Key32& key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

}  // namespace zorvic::crypto
