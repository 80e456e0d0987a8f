/*
 * Wraps OpenSSL's random source, SHA-256, HKDF, X25519 and AES-256-GCM, and hands Argon2id to the
 * engine. Outcomes that input can cause, such as a tag mismatch, a low-order point or an oversized
 * Argon2id input, come back as an empty optional or an error, while failing OpenSSL setup calls
 * throw. Contexts and keys are held by unique_ptr, so a throw half-way still frees them.
 */
#include "zorvic/crypto/primitives.hpp"

#include "argon2_engine.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace zorvic::crypto {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Failures that depend on no input (allocation, a missing algorithm) break an
// invariant of the process: they are thrown, not returned.
[[noreturn]] void internal(const char* what) { throw std::runtime_error(std::string("openssl: ") + what); }

// Hands the pointer back, so a fresh OpenSSL object can be checked and given to its owner in one
// expression.
template <class T>
T* must(T* p, const char* what) {
  if (!p) internal(what);
  return p;
}

// OpenSSL reports failure as 0 or as a negative number, so a plain test for non-zero would let -1
// or -2 pass as success.
void must(int ok, const char* what) {
  if (ok <= 0) internal(what);
}

// Fetched once, on the first call, and kept for the life of the process. A failed fetch is
// remembered too: later calls throw again without retrying.
const EVP_CIPHER* gcm_cipher() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return must(c, "AES-256-GCM unavailable");
}

EVP_KDF* hkdf_kdf() {
  static EVP_KDF* k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return must(k, "HKDF unavailable");
}

// OpenSSL counts lengths in int: feed long inputs in pieces.
constexpr std::size_t kChunk = std::size_t(1) << 30;

// Does no range check: callers pass at most kChunk, which is 2^30 and fits in an int.
int as_int(std::size_t n) { return static_cast<int>(n); }

// Feeds `in` to the cipher in pieces; `out` null feeds associated data. Gives
// the number of bytes written.
std::size_t update_all(EVP_CIPHER_CTX* ctx, bool encrypting, std::uint8_t* out, std::span<const std::uint8_t> in) {
  std::size_t written = 0;
  // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; an empty one makes no OpenSSL call
  // at all.
  for (std::size_t i = 0; i < in.size(); i += kChunk) {
    int len = 0;
    // Must stay null for every piece of associated data, since a null output is what tells OpenSSL
    // that the bytes are not text to encrypt or decrypt.
    std::uint8_t* to = out ? out + written : nullptr;
    const int n = as_int(std::min(kChunk, in.size() - i));
    must(encrypting ? EVP_EncryptUpdate(ctx, to, &len, in.data() + i, n)
                    : EVP_DecryptUpdate(ctx, to, &len, in.data() + i, n),
         "GCM update");
    written += static_cast<std::size_t>(len);
  }
  return written;
}

// OpenSSL clamps the scalar when it uses it, so any 32 random bytes serve as a private key.
Pkey x25519_private(const Key32& scalar) {
  return Pkey(must(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32), "X25519 private key"));
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min(out.size() - done, kChunk);
    // Only 1 means success. On failure the buffer may be partly filled, and the throw keeps
    // callers from going on with it.
    if (RAND_bytes(out.data() + done, as_int(n)) != 1) { throw std::runtime_error("the secure random source failed"); }
    done += n;
  }
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out;
  unsigned int len = 0;
  must(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr), "SHA-256");
  return out;
}

Key32 hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<const std::uint8_t> info) {
  static const std::uint8_t zeros[32] = {};
  // HKDF defines a missing salt as a hash length of zeros, 32 bytes for SHA-256. The array is
  // static, so the span can point to it.
  if (salt.empty()) salt = zeros;
  KdfCtx ctx(must(EVP_KDF_CTX_new(hkdf_kdf()), "HKDF context"));
  // OpenSSL's parameter API takes non-const pointers; it only reads them.
  auto ptr = [](std::span<const std::uint8_t> s) {
    // An empty span may have a null pointer; this substitutes a non-null one, and the length
    // passed beside it stays 0.
    return const_cast<std::uint8_t*>(s.empty() ? reinterpret_cast<const std::uint8_t*>("") : s.data());
  };
  // A writable array because the parameter takes a char pointer; the 0 passed as its size makes
  // OpenSSL measure the string. The parameters store pointers, so this array and the three inputs
  // must outlive the derive call.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Key32 out;
  must(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "HKDF");
  return out;
}

Result<Key32, CryptoError> argon2id(const Argon2Params& p, std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                                    std::span<const std::uint8_t> associated) {
  // The library counts every input in 32 bits.
  constexpr std::size_t max = UINT32_MAX;
  // The engine leaves this check to its caller. An input of 2^32 bytes or more becomes a Kdf error
  // here.
  if (password.size() > max || salt.size() > max || secret.size() > max || associated.size() > max) {
    return Err(CryptoError::kdf());
  }
  Key32 out;
  const argon2_engine::Inputs in{password, salt, secret, associated};
  if (!argon2_engine::derive(p, in, out.span())) return Err(CryptoError::kdf());
  return out;
}

// Multiplies the base point by the scalar, by loading the scalar as a private key and asking
// OpenSSL for its public half.
std::array<std::uint8_t, 32> x25519_base(const Key32& scalar) {
  Pkey key = x25519_private(scalar);
  std::array<std::uint8_t, 32> pub;
  std::size_t len = pub.size();
  must(EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len), "X25519 public key");
  return pub;
}

std::optional<Key32> x25519(const Key32& scalar, std::span<const std::uint8_t, 32> u) {
  Pkey key = x25519_private(scalar);
  // Any 32 bytes load as a peer key, so success here says nothing about the point.
  Pkey peer(must(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32), "X25519 peer"));
  PkeyCtx ctx(must(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), "X25519 context"));
  must(EVP_PKEY_derive_init(ctx.get()), "X25519 derive init");
  // The 0 turns off OpenSSL's separate check of the peer; a low-order point is caught by the
  // derive below.
  must(EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0), "X25519 peer");
  Key32 shared;
  // Passed in as the room available and set to the number of bytes written.
  std::size_t len = shared.size();
  // OpenSSL compares the result with zero in constant time and refuses a zero
  // result (a peer point of low order); it has no other input-dependent failure.
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) <= 0 || len != 32) return std::nullopt;
  return shared;
}

// Writes the ciphertext with the tag right behind it, into a buffer of exactly that size. The
// caller must never use a nonce twice with one key: in GCM that exposes relations between the
// plaintexts and allows forged tags.
void aes256gcm_seal_into(const Key32& key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                         std::span<std::uint8_t> out) {
  if (out.size() != plaintext.size() + kGcmTagBytes) internal("GCM output size");
  CipherCtx ctx(must(EVP_CIPHER_CTX_new(), "cipher context"));
  // No nonce length is set, so OpenSSL takes GCM's default of 12 bytes, and kGcmNonceBytes has to
  // agree with it.
  must(EVP_EncryptInit_ex2(ctx.get(), gcm_cipher(), key.data(), nonce.data(), nullptr), "GCM init");
  // GCM takes all associated data before the first byte of text, so this call cannot move below
  // the next one.
  update_all(ctx.get(), true, nullptr, aad);
  std::size_t written = update_all(ctx.get(), true, out.data(), plaintext);
  int len = 0;
  // GCM pads nothing, so this adds no bytes, but it completes the tag and must run before the tag
  // is fetched.
  must(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len), "GCM final");
  written += static_cast<std::size_t>(len);
  if (written != plaintext.size()) internal("GCM length");
  must(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, out.data() + written), "GCM tag");
}

// An empty plaintext is allowed and gives the tag alone.
std::vector<std::uint8_t> aes256gcm_seal(const Key32& key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagBytes);
  aes256gcm_seal_into(key, nonce, aad, plaintext, out);
  return out;
}

std::optional<SecretBytes> aes256gcm_open(const Key32& key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  // Anything shorter than a tag cannot be valid, and without this return the subtraction below
  // would wrap around to a huge length.
  if (sealed.size() < kGcmTagBytes) return std::nullopt;
  const std::size_t n = sealed.size() - kGcmTagBytes;
  CipherCtx ctx(must(EVP_CIPHER_CTX_new(), "cipher context"));
  must(EVP_DecryptInit_ex2(ctx.get(), gcm_cipher(), key.data(), nonce.data(), nullptr), "GCM init");
  update_all(ctx.get(), false, nullptr, aad);
  SecretBytes out(n);  // wiped on every path, also when the tag does not match
  // These bytes are not yet authenticated; they must not leave the function before the final call
  // has accepted the tag.
  const std::size_t written = update_all(ctx.get(), false, out.data(), sealed.first(n));
  // The tag is compared in constant time by OpenSSL.
  must(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, const_cast<std::uint8_t*>(sealed.data() + n)),
       "GCM set tag");
  int len = 0;
  // The verdict falls here: a wrong key, nonce or associated data and altered bytes all give the
  // same nullopt.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) <= 0) return std::nullopt;
  return out;
}

}  // namespace zorvic::crypto
