// Key derivation: the passphrase and e-mail address give the master key
// (Argon2id, slow: run it on the blocking pool); everything else the account
// owns is derived from that key with HKDF-SHA256.
//
//   auto master = MasterKey::derive(passphrase, email);     // Result<MasterKey, CryptoError>
//   SecretString hash = master->auth_hash(server_address);  // 44 characters of base64
//   Key32 wrap = kdf::derive_subkey(*master, labels::kSelfWrap);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zorvic/crypto/error.hpp"
#include "zorvic/crypto/labels.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic {

// The 32-byte master key; wiped when destroyed.
class MasterKey {
 public:
  explicit MasterKey(const Key32& bytes) noexcept : key_(bytes) {}

  // Argon2id (64 MiB, 3 passes, 1 lane) over the passphrase's bytes exactly as
  // typed, salted with kdf::master_salt(email). Fails only with Kdf.
  static Result<MasterKey, CryptoError> derive(std::string_view passphrase, std::string_view email);

  // The log-in hash for one server: standard base64 (44 characters) of
  // derive_subkey(this, kAuthHash label, 00, the address's bytes). Pass the
  // address as normalised by ServerAddress::parse. A credential, so it comes in
  // a wiping text.
  SecretString auth_hash(std::string_view server_address) const;

  const Key32& key() const noexcept { return key_; }

 private:
  Key32 key_;
};

// A checked and normalised vault server address: http or https, a host, an
// optional port and path, no user name, password, query or fragment, and no
// trailing "/". This text is what the log-in hash binds.
class ServerAddress {
 public:
  // Trims Unicode white space, parses the rest as a WHATWG URL and checks it;
  // a refusal is InvalidInput "invalid server address: {reason}".
  static Result<ServerAddress, CryptoError> parse(std::string_view text);

  const std::string& str() const noexcept { return text_; }
  operator std::string_view() const noexcept { return text_; }
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;

 private:
  explicit ServerAddress(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

namespace kdf {

// SHA-256 of the master-salt label followed by the e-mail address trimmed of
// Unicode white space and lower-cased with the full Unicode mapping.
std::array<std::uint8_t, 32> master_salt(std::string_view email);

// HKDF-SHA256 without salt: the master key as input key material, `info` as info.
Key32 derive_subkey(const Key32& master, std::span<const std::uint8_t> info);
Key32 derive_subkey(const MasterKey& master, std::string_view info);

// The two sub-keys the account uses.
inline Key32 self_wrap_key(const MasterKey& m) { return derive_subkey(m, labels::kSelfWrap); }
inline Key32 private_key_encryption_key(const MasterKey& m) { return derive_subkey(m, labels::kPrivateKeyEncryption); }

}  // namespace kdf
}  // namespace zorvic
