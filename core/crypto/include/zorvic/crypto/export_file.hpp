// The encrypted export file: every secret of a vault in clear JSON, sealed with
// AES-256-GCM under a key derived (Argon2id) from an export passphrase and the
// file's own random salt. Independent of the account: no account key, server
// address or purpose label enters it. Sealing and opening each derive one key
// (64 MiB, a fraction of a second): run them on the blocking pool.
//
//   auto text = export_file::seal(passphrase, contents);   // the file's text
//   auto back = export_file::open(passphrase, text);       // ExportContents
//   bool mine = export_file::looks_like_export(bytes);     // no passphrase needed
//
// The file, pretty-printed, members in this order and nothing else:
//   {"format": "zorvic-export", "v": 1, "salt": b64(16), "nonce": b64(12),
//    "ciphertext": b64(compact ExportContents + 16-byte tag)}
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/crypto/error.hpp"
#include "zorvic/json/schema.hpp"
#include "zorvic/result.hpp"
#include "zorvic/rfc3339.hpp"
#include "zorvic/secure.hpp"

namespace zorvic {

// One extra field of an exported secret; its texts are wiped when destroyed.
struct ExportedField {
  SecretString label;
  SecretString value;
  bool secret = false;

  ExportedField() = default;
  ExportedField(const ExportedField&) = default;
  ExportedField(ExportedField&&) = default;
  ExportedField& operator=(const ExportedField&) = default;
  ExportedField& operator=(ExportedField&&) = default;
  ~ExportedField() { wipe(&secret, sizeof secret); }
  friend bool operator==(const ExportedField&, const ExportedField&) = default;

  static constexpr auto json_schema() {
    using T = ExportedField;
    return json::record("ExportedField", json::field("label", &T::label), json::field("value", &T::value),
                        json::field("secret", &T::secret))
        .deny_unknown_fields();
  }
};
using ExportedFields = std::vector<ExportedField, WipingAllocator<ExportedField>>;

// One entry of an export file; its texts are wiped when destroyed. The contents
// are not held to the limits of a secret here: whoever imports them does that.
struct ExportedSecret {
  SecretString name;
  std::optional<SecretString> project;  // null (or left out) when in no project
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString notes;
  ExportedFields fields;
  friend bool operator==(const ExportedSecret&, const ExportedSecret&) = default;

  static constexpr auto json_schema() {
    using T = ExportedSecret;
    return json::record("ExportedSecret", json::field("name", &T::name), json::field("project", &T::project),
                        json::field("username", &T::username), json::field("password", &T::password),
                        json::field("url", &T::url), json::field("notes", &T::notes), json::field("fields", &T::fields))
        .deny_unknown_fields();
  }
};
using ExportedSecrets = std::vector<ExportedSecret, WipingAllocator<ExportedSecret>>;

// What an export file holds.
struct ExportContents {
  rfc3339::Instant exported_at;  // written in UTC with "Z"
  ExportedSecrets secrets;
  friend bool operator==(const ExportContents&, const ExportContents&) = default;

  static constexpr auto json_schema() {
    using T = ExportContents;
    return json::record("ExportContents", json::field("exported_at", &T::exported_at),
                        json::field("secrets", &T::secrets))
        .deny_unknown_fields();
  }
};

namespace export_file {

inline constexpr std::string_view kFormat = "zorvic-export";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kMaxSecrets = 100000;
inline constexpr std::size_t kMaxFileBytes = 134217728;  // 128 MiB
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;

// The complete text of a new export file. Fails with InvalidInput for more
// than 100000 secrets (before any key is derived) or Kdf.
Result<std::string, CryptoError> seal(std::string_view passphrase, const ExportContents& contents);

// The contents of an export file; the first failing check decides: size,
// envelope, format, version, strict header, salt and nonce lengths, key,
// authentication (Decrypt), contents, number of secrets.
Result<ExportContents, CryptoError> open(std::string_view passphrase, std::span<const std::uint8_t> file);
Result<ExportContents, CryptoError> open(std::string_view passphrase, std::string_view file);

// True when the whole text is one JSON object with a string "format" equal to
// "zorvic-export" and an unsigned 32-bit "v" (any version). Never fails.
bool looks_like_export(std::span<const std::uint8_t> file) noexcept;
bool looks_like_export(std::string_view file) noexcept;

// Argon2id (64 MiB, 3 passes, 1 lane) of the passphrase's bytes with the salt.
Result<Key32, CryptoError> export_key(std::string_view passphrase, std::span<const std::uint8_t, kSaltBytes> salt);

// "zorvic-export", 00, the version (4 bytes, big-endian), the salt: 34 bytes.
std::array<std::uint8_t, 34> export_aad(std::uint32_t version, std::span<const std::uint8_t, kSaltBytes> salt);

}  // namespace export_file
}  // namespace zorvic

// Read and written through the instantiations in record_codecs.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::ExportedField);
ZORVIC_JSON_EXTERN_RECORD(zorvic::ExportedSecret);
ZORVIC_JSON_EXTERN_RECORD(zorvic::ExportContents);
