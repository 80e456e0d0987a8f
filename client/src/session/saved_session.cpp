/*
 * Loads and saves the session and enrollment records and seals the secrets inside the session
 * record. Opening takes two steps: self_wrap_key opens the sealed session key, and that key opens
 * the credentials. Sealing and opening derive the same purpose from the user id, so the id in the
 * record must match the one used for sealing.
 */
#include "zorvic/client/session/saved_session.hpp"

#include "files/local_json.hpp"

namespace zorvic::client {

Result<std::optional<SavedSession>, IoError> load_saved_session(const std::filesystem::path& path) {
  return detail::load_record(path, std::optional<SavedSession>());
}

Result<std::optional<Enrollment>, IoError> load_enrollment(const std::filesystem::path& path) {
  return detail::load_record(path, std::optional<Enrollment>());
}

Result<void, IoError> save_saved_session(const std::filesystem::path& path, const SavedSession& record, WallTime now) {
  return detail::save_record(path, record, now);
}

namespace saved_session {

Sealed seal_credentials(const Key32& key, std::int64_t user_id, const Credentials& credentials) {
  SecretBytes text = json::to_secret_bytes(credentials);
  return aead::encrypt(key, text.span(), purpose::saved_session(user_id));
}  // `text` is wiped here

void seal_device_credential(SavedSession& record, const Key32& key, const std::optional<DeviceCredential>& credential) {
  // The sealed credential and its id are set or cleared together, so the record never keeps one
  // without the other.
  if (!credential) {
    record.device_credential.reset();
    record.device_id.reset();
    return;
  }
  SecretBytes text = json::to_secret_bytes(*credential);
  record.device_credential = aead::encrypt(key, text.span(), purpose::device_credential(record.user_id));
  record.device_id = credential->id;
}

Result<std::pair<Credentials, Key32>, CryptoError> open_credentials(const SavedSession& record,
                                                                    const Key32& self_wrap_key,
                                                                    const Sealed& sealed_key, AeadContext context) {
  // Only the context field is replaced, with the one for this user's session key; the caller's
  // other fields stay.
  context.context = purpose::saved_session_key(record.user_id).context;
  auto opened_key = aead::decrypt(self_wrap_key, sealed_key, context);
  if (!opened_key) return Err(std::move(opened_key).error());
  // The length is checked before the key is built, because the span below reads exactly 32 bytes.
  if (opened_key->size() != Key32::size()) {
    return Err(CryptoError::encoding("a saved session key must be " + std::to_string(Key32::size()) + " bytes"));
  }
  Key32 key(std::span<const std::uint8_t, 32>(opened_key->data(), 32));
  // The opened bytes are dropped once copied, before later steps can return early.
  opened_key->clear();

  auto plain = aead::decrypt(key, record.credentials, purpose::saved_session(record.user_id));
  if (!plain) return Err(std::move(plain).error());
  auto credentials = json::decode<Credentials>(plain->view());
  plain->clear();
  if (!credentials) {
    return Err(CryptoError::encoding("saved session credentials: " + credentials.error().to_string()));
  }
  // The session key is returned too, so the caller can seal changed credentials without opening
  // the key again.
  return std::pair<Credentials, Key32>(std::move(*credentials), key);
}

Result<void, IoError> delete_file(const std::filesystem::path& path) { return atomic_file::remove_if_present(path); }

}  // namespace saved_session
}  // namespace zorvic::client
