/*
 * Derives keys from a passphrase and an email: the email gives the salt, Argon2id the master key,
 * and HKDF the subkeys, which are told apart by their info bytes. The authentication hash is such
 * a subkey with a server address in its info, so the address's exact spelling matters, and parsing
 * brings typed addresses to one form.
 */
#include "zorvic/crypto/kdf.hpp"

#include <vector>

#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

namespace zorvic {

// With the salt computed from the email, no stored salt is needed, but a changed email gives a
// different master key. The passphrase is not trimmed or lowercased here, while the email is.
Result<MasterKey, CryptoError> MasterKey::derive(std::string_view passphrase, std::string_view email) {
  auto salt = kdf::master_salt(email);
  auto key = crypto::argon2id(crypto::kArgon2Params, text::bytes_of(passphrase), salt);
  if (!key) return Err(std::move(key).error());
  return MasterKey(*key);
}

SecretString MasterKey::auth_hash(std::string_view server_address) const {
  std::vector<std::uint8_t> info;
  info.reserve(labels::kAuthHash.size() + 1 + server_address.size());
  info.insert(info.end(), labels::kAuthHash.begin(), labels::kAuthHash.end());
  // The zero marks where the label ends, so label and address cannot run into each other.
  info.push_back(0);
  info.insert(info.end(), server_address.begin(), server_address.end());
  Key32 hash = kdf::derive_subkey(key_, info);  // wiped when it goes
  return base64::encode_secret(hash);
}

Result<ServerAddress, CryptoError> ServerAddress::parse(std::string_view text) {
  auto refuse = [](std::string_view reason) {
    return Err(CryptoError::invalid_input("invalid server address: " + std::string(reason)));
  };
  auto u = url::Url::parse(text::trim(text));
  if (!u) return refuse(url::message(u.error()));
  if (u->scheme() != "https" && u->scheme() != "http") return refuse("use http:// or https://");
  if (!u->host() || u->host()->empty()) return refuse("no host");
  if (!u->username().empty() || !u->password().empty()) {
    return refuse("remove the username and password from the URL");
  }
  if (u->query() || u->fragment()) return refuse("remove the query and fragment from the URL");
  // Stripping the trailing slashes makes an address typed with or without them come out the same;
  // auth_hash takes its address byte for byte and would otherwise give two different hashes.
  std::string_view href = u->href();
  while (!href.empty() && href.back() == '/') href.remove_suffix(1);
  return ServerAddress(std::string(href));
}

namespace kdf {

// Surrounding whitespace and letter case in the email do not affect the salt. Any change to this
// normalisation changes the master key of the accounts it touches.
std::array<std::uint8_t, 32> master_salt(std::string_view email) {
  std::string normalised = text::to_lower(text::trim(email));
  std::vector<std::uint8_t> input;
  input.reserve(labels::kMasterSalt.size() + normalised.size());
  input.insert(input.end(), labels::kMasterSalt.begin(), labels::kMasterSalt.end());
  input.insert(input.end(), normalised.begin(), normalised.end());
  return crypto::sha256(input);
}

// No salt is passed, so hkdf_sha256 puts its default in place; only info separates one subkey from
// another.
Key32 derive_subkey(const Key32& master, std::span<const std::uint8_t> info) {
  return crypto::hkdf_sha256({}, master, info);
}

Key32 derive_subkey(const MasterKey& master, std::string_view info) {
  return derive_subkey(master.key(), text::bytes_of(info));
}

}  // namespace kdf
}  // namespace zorvic
