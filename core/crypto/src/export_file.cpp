/*
 * Writes and reads a passphrase-protected export: pretty-printed JSON that holds a salt, a nonce
 * and the AES-256-GCM ciphertext of the contents' own JSON. Both directions derive the key from
 * passphrase and salt with Argon2id and authenticate format, version and salt as associated data,
 * so they must build those bytes identically. Opening goes from cheap checks to costly ones: size,
 * envelope, version, strict header, and only then key derivation and decryption.
 */
#include "zorvic/crypto/export_file.hpp"

#include <algorithm>

#include "version.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/text.hpp"

namespace zorvic::export_file {
namespace {

// The first look at a file: other members are passed over.
struct Envelope {
  std::string format;
  std::uint32_t v = 0;
  static constexpr auto json_schema() {
    return json::record("Envelope", json::field("format", &Envelope::format), json::field("v", &Envelope::v));
  }
};

// The file's bytes members: strict standard base64, a fault described as
// "base64: {decoder's description}" (the header-damaged message says the rest).
struct FileBase64 : json::Base64 {
  template <class Src>
  static bool read(Src& src, std::vector<std::uint8_t>& out) {
    return json::read_base64(src, out, "");
  }
};

// The whole file, read strictly and written pretty.
struct ExportFile {
  std::string format;
  std::uint32_t v = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
  static constexpr auto json_schema() {
    using T = ExportFile;
    // Unknown members are refused here, unlike in Envelope, so open has to settle the version
    // before it reads this record.
    return json::record("ExportFile", json::field("format", &T::format), json::field("v", &T::v),
                        json::field("salt", &T::salt, json::with<FileBase64>),
                        json::field("nonce", &T::nonce, json::with<FileBase64>),
                        json::field("ciphertext", &T::ciphertext, json::with<FileBase64>))
        .deny_unknown_fields();
  }
};

// Used by seal and open alike, so the limit holds for writing and for reading; exactly kMaxSecrets
// entries still pass.
CryptoError too_many() {
  return CryptoError::invalid_input("an export may hold at most " + std::to_string(kMaxSecrets) + " secrets");
}

CryptoError not_an_export() { return CryptoError::invalid_input("this is not a zorvic export file"); }

// Text that does not decode and JSON with another format name both give nullopt; callers cannot
// tell the two apart.
std::optional<Envelope> envelope_of(std::string_view text) {
  auto e = json::decode<Envelope>(text);
  if (!e || e->format != kFormat) return std::nullopt;
  return std::move(*e);
}

}  // namespace

// The cost parameters are not stored in the file. Changing kArgon2Params would give another key
// for the same passphrase and salt, and exports already written would stop opening.
Result<Key32, CryptoError> export_key(std::string_view passphrase, std::span<const std::uint8_t, kSaltBytes> salt) {
  return crypto::argon2id(crypto::kArgon2Params, text::bytes_of(passphrase), salt);
}

// Layout: kFormat from byte 0, a zero at 13, the version at 14 to 17, the salt at 18 to 33.
// kFormat has to fit in the first 13 bytes, because byte 13 is overwritten after the copy.
std::array<std::uint8_t, 34> export_aad(std::uint32_t version, std::span<const std::uint8_t, kSaltBytes> salt) {
  std::array<std::uint8_t, 34> ad{};
  std::copy(kFormat.begin(), kFormat.end(), ad.begin());
  ad[13] = 0;
  // Big-endian: the shifts are 24, 16, 8 and 0, so version 258 is stored as 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) ad[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
  std::copy(salt.begin(), salt.end(), ad.begin() + 18);
  return ad;
}

Result<std::string, CryptoError> seal(std::string_view passphrase, const ExportContents& contents) {
  if (contents.secrets.size() > kMaxSecrets) return Err(too_many());
  ExportFile file;
  file.format = kFormat;
  file.v = kFormatVersion;
  file.salt.resize(kSaltBytes);
  file.nonce.resize(kNonceBytes);
  // Salt and nonce are drawn anew on each call, so sealing the same contents twice with one
  // passphrase gives different keys and different files.
  crypto::random_bytes(file.salt);
  crypto::random_bytes(file.nonce);
  // A view into file.salt, not a copy: the vector must not be resized while the span is in use.
  const std::span<const std::uint8_t, kSaltBytes> salt(file.salt.data(), kSaltBytes);
  auto key = export_key(passphrase, salt);
  if (!key) return Err(std::move(key).error());
  {
    // The contents' JSON is measured first and written into a wiping buffer of
    // exactly that size: it never grows, so no copy of it is left behind.
    SecretBytes plain = json::to_secret_bytes(contents);
    file.ciphertext =
        crypto::aes256gcm_seal(*key, std::span<const std::uint8_t, kNonceBytes>(file.nonce.data(), kNonceBytes),
                               export_aad(kFormatVersion, salt), plain);
  }
  return json::to_string(file, json::Style::pretty);
}

Result<ExportContents, CryptoError> open(std::string_view passphrase, std::string_view text) {
  // Checked before any parsing, so the size limit also bounds the work spent on the JSON.
  if (text.size() > kMaxFileBytes) {
    return Err(CryptoError::invalid_input("this file is too large to be a zorvic export"));
  }
  auto envelope = envelope_of(text);
  if (!envelope) return Err(not_an_export());
  // The version comes before the strict read: a later format with extra members is then reported
  // by its version and not as a damaged header.
  if (auto v = crypto_detail::check_version("export", envelope->v); !v) return Err(std::move(v).error());
  auto file = json::decode<ExportFile>(text);
  if (!file) return Err(CryptoError::encoding("this export's header is damaged: " + file.error().to_string()));
  // The fixed-size spans built below require exactly these lengths, so both checks must stay ahead
  // of them.
  if (file->salt.size() != kSaltBytes) return Err(CryptoError::encoding("export salt must be 16 bytes"));
  if (file->nonce.size() != kNonceBytes) return Err(CryptoError::encoding("export nonce must be 12 bytes"));
  const std::span<const std::uint8_t, kSaltBytes> salt(file->salt.data(), kSaltBytes);
  auto key = export_key(passphrase, salt);
  if (!key) return Err(std::move(key).error());
  auto plain = crypto::aes256gcm_open(*key, std::span<const std::uint8_t, kNonceBytes>(file->nonce.data(), kNonceBytes),
                                      export_aad(file->v, salt), file->ciphertext);
  // A wrong passphrase, a changed salt or nonce, altered ciphertext and one shorter than the tag
  // all end here with the same error.
  if (!plain) return Err(CryptoError::decrypt());
  // Read straight from the decryption buffer, which wipes itself; a list read
  // part-way wipes its entries as it goes.
  auto contents = json::decode<ExportContents>(plain->span());
  // The tag has already matched, so a failure here means that the sealed bytes themselves are not
  // valid contents, not that the passphrase was wrong.
  if (!contents) {
    return Err(CryptoError::encoding("the export opened but its contents are damaged: " +
                                     crypto_detail::describe_without_values(contents.error())));
  }
  if (contents->secrets.size() > kMaxSecrets) return Err(too_many());
  return std::move(*contents);
}

Result<ExportContents, CryptoError> open(std::string_view passphrase, std::span<const std::uint8_t> file) {
  return open(passphrase, json::as_text(file));
}

// Looks at the format name only: a file of an unsupported version, or one with a damaged salt,
// still counts as an export, and open then gives the precise error.
bool looks_like_export(std::string_view file) noexcept {
  try {
    return envelope_of(file).has_value();
  } catch (...) {
    return false;  // only an allocation can fail here
  }
}

bool looks_like_export(std::span<const std::uint8_t> file) noexcept { return looks_like_export(json::as_text(file)); }

}  // namespace zorvic::export_file
