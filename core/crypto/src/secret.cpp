/*
 * Checks and trims the texts of a secret, and seals its payload under a 32-byte key or opens it
 * again. Encrypting runs in a fixed order: trim the name, validate the payload, serialize it,
 * bound its size, then seal it with the trimmed name as context. Decrypting trims the name the
 * same way, so that both sides build the same context, and checks the format version before it
 * reads the whole record. Keys that arrive wrapped pass one common length check.
 */
#include "zorvic/crypto/secret.hpp"

#include <algorithm>

#include "version.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/text.hpp"

namespace zorvic {
namespace {

bool is_hex(char c) { return text::hex_digit_value(c) >= 0; }

// An unwrapping error passes through unchanged. The size check has to come before the fixed-extent
// span: building a span of 32 over another length is undefined behaviour.
Result<SecretKey, CryptoError> key_from(Result<SecretBytes, CryptoError> plain) {
  if (!plain) return Err(std::move(plain).error());
  if (plain->size() != 32) return Err(CryptoError::encoding("secret key must be 32 bytes"));
  return SecretKey(Key32(std::span<const std::uint8_t, 32>(plain->data(), 32)));
}

// Trims, then refuses an empty text or one over `max` in the given measure. The
// trimmed text is a view into `s`: no copy of a payload's text is made here.
template <class Measure>
Result<std::string_view, CryptoError> trimmed_within(std::string_view s, std::size_t max, Measure measure,
                                                     const char* empty, const std::string& too_long) {
  std::string_view t = text::trim(s);
  if (t.empty()) return Err(CryptoError::invalid_input(empty));
  // The limit is inclusive and applies to the trimmed text, so blanks around a name do not count
  // towards it.
  if (measure(t) > max) return Err(CryptoError::invalid_input(too_long));
  return t;
}

// Copies the view into a string of its own, because the view points into the caller's text and may
// not outlive it.
Result<std::string, CryptoError> owned(Result<std::string_view, CryptoError> r) {
  if (!r) return Err(std::move(r).error());
  return std::string(*r);
}

std::size_t bytes(std::string_view s) { return s.size(); }
std::size_t chars(std::string_view s) { return text::count_scalars(s); }

Result<std::string_view, CryptoError> trimmed_label(std::string_view label) {
  return trimmed_within(label, secret::kMaxLabelChars, chars, "every extra field needs a label",
                        "a field label is longer than " + std::to_string(secret::kMaxLabelChars) + " characters");
}

}  // namespace

namespace secret {

Result<std::string, CryptoError> validate_name(std::string_view name) {
  return owned(trimmed_within(name, kMaxNameBytes, bytes, "name must not be empty",
                              "name is longer than " + std::to_string(kMaxNameBytes) + " bytes"));
}

Result<std::string, CryptoError> validate_label(std::string_view label) { return owned(trimmed_label(label)); }

Result<std::string, CryptoError> validate_project_name(std::string_view name) {
  return owned(trimmed_within(name, kMaxProjectNameChars, chars, "a project needs a name",
                              "a project name is longer than " + std::to_string(kMaxProjectNameChars) + " characters"));
}

// Eight random bytes become 16 hex digits, the alphabet that validate() demands of a field id.
std::string new_field_id() { return text::hex_lower(crypto::random_array<8>()); }

}  // namespace secret

// Reports the first fault only, in the order password, text sizes, number of fields, then field by
// field. Nothing is changed: a label is trimmed for the check, but the payload keeps it as it was
// given.
Result<void, CryptoError> SecretPayload::validate() const {
  using namespace secret;
  if (password.empty()) return Err(CryptoError::invalid_input("password must not be empty"));
  // The table holds pointers, so the secret texts are measured in place and not copied.
  const std::pair<const char*, const SecretString*> texts[] = {
      {"username", &username}, {"password", &password}, {"url", &url}, {"notes", &notes}};
  for (const auto& [what, t] : texts) {
    if (t->size() > kMaxTextBytes) {
      return Err(CryptoError::invalid_input(std::string(what) + " is longer than " + std::to_string(kMaxTextBytes) +
                                            " bytes"));
    }
  }
  // Bounding the count first also bounds the pairwise comparison of ids further down.
  if (fields.size() > kMaxFields) {
    return Err(CryptoError::invalid_input("a secret may have at most " + std::to_string(kMaxFields) + " extra fields"));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const CustomField& f = fields[i];
    auto label = trimmed_label(f.label.view());
    if (!label) return Err(std::move(label).error());
    std::string_view id = f.id.view();
    // The test for an empty id is needed because all_of is true for an empty range.
    if (id.empty() || id.size() > kMaxFieldIdBytes || !std::all_of(id.begin(), id.end(), is_hex)) {
      return Err(CryptoError::invalid_input("an extra field has an invalid id"));
    }
    // Comparing with the earlier fields is enough to find each pair: field 2 is checked against 0
    // and 1.
    for (std::size_t j = 0; j < i; ++j) {
      if (fields[j].id.view() == id) return Err(CryptoError::invalid_input("two extra fields share an id"));
    }
    // The message names the field by its label and leaves the value out.
    if (text::count_scalars(f.value.view()) > kMaxValueChars) {
      return Err(CryptoError::invalid_input("the value of \"" + std::string(*label) + "\" is longer than " +
                                            std::to_string(kMaxValueChars) + " characters"));
    }
  }
  return Ok();
}

SecretKey SecretKey::generate() {
  Key32 k;
  crypto::random_bytes(k.span());
  return SecretKey(k);
}

Result<Sealed, CryptoError> SecretKey::encrypt(std::string_view name, const SecretPayload& payload) const {
  auto trimmed = secret::validate_name(name);
  if (!trimmed) return Err(std::move(trimmed).error());
  if (auto ok = payload.validate(); !ok) return Err(std::move(ok).error());
  // Measured first and written into a buffer of exactly that size, which wipes
  // itself on every path out.
  SecretBytes plain = json::to_secret_bytes(payload);
  if (plain.size() > secret::kMaxPayloadBytes) {
    return Err(CryptoError::invalid_input("this secret's details come to " + std::to_string(plain.size()) +
                                          " bytes, over the " + std::to_string(secret::kMaxPayloadBytes) +
                                          " byte limit; shorten the notes or remove an extra field"));
  }
  // The name is authenticated with the payload. A secret sealed as "Bank" opens as " Bank " too,
  // but not as "Shop", so a rename means sealing again.
  return aead::encrypt(key_, plain, purpose::secret(*trimmed));
}

Result<SecretPayload, CryptoError> SecretKey::decrypt(std::string_view name, const Sealed& sealed) const {
  auto trimmed = secret::validate_name(name);
  if (!trimmed) return Err(std::move(trimmed).error());
  auto plain = aead::decrypt(key_, sealed, purpose::secret(*trimmed));
  if (!plain) return Err(std::move(plain).error());
  // Only the version is read at first. A newer format may have another shape, and a full read
  // would then report it as malformed instead of newer.
  auto tag = json::decode<FormatTag>(plain->span());
  if (!tag) {
    return Err(CryptoError::encoding("payload has no readable format tag: " +
                                     crypto_detail::describe_without_values(tag.error())));
  }
  if (auto v = crypto_detail::check_version("secret", tag->v); !v) return Err(std::move(v).error());
  auto payload = json::decode<SecretPayload>(plain->span());
  if (!payload)
    return Err(CryptoError::encoding("payload: " + crypto_detail::describe_without_values(payload.error())));
  return std::move(*payload);
}

// The owner's copy is sealed with a symmetric key, and opens only under the owner-copy purpose.
Result<SecretKey, CryptoError> SecretKey::unwrap_owner(const Key32& self_wrap_key, const Sealed& copy) {
  return key_from(aead::decrypt(self_wrap_key, copy, purpose::owner_copy()));
}

Result<SecretKey, CryptoError> SecretKey::unwrap_with(const Identity& me, const SealedBox& copy) {
  return key_from(identity::open_sealed(me, copy, purpose::shared_key()));
}

}  // namespace zorvic
