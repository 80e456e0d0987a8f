// The saved session ("device-only/saved-session.json") and the device-unlock
// enrollment ("device-unlock.json"). This program never creates either: it
// reopens a saved session found on disk, reseals its credentials as they
// change, marks it signed out at sign-out and deletes it when it must not be
// used again. `device`, `key_by_device` and `device_only_key` are carried from
// the file back to the file unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// The only format start-up reopens.
inline constexpr std::uint32_t kSavedSessionFormat = 2;

// The identity private key and the self-wrap key, each sealed for this device.
struct DeviceSealed {
  Sealed private_key;
  Sealed self_wrap_key;
  friend bool operator==(const DeviceSealed&, const DeviceSealed&) = default;

  static constexpr auto json_schema() {
    using T = DeviceSealed;
    return json::record("DeviceSealed", json::field("private_key", &T::private_key),
                        json::field("self_wrap_key", &T::self_wrap_key));
  }
};

struct SavedSession {
  std::uint32_t format = kSavedSessionFormat;
  std::int64_t user_id = 0;
  std::string email;
  std::string server_url;
  bool signed_in = true;
  std::optional<std::int64_t> device_id;
  Sealed encrypted_private_key;
  DeviceSealed device;
  Sealed key_by_device;
  Sealed key_by_passphrase;  // the saved-session key under the self-wrap key
  Sealed credentials;        // Credentials under the saved-session key
  Sealed device_only_key;
  std::optional<Sealed> device_credential;  // DeviceCredential under the device-credential key
  friend bool operator==(const SavedSession&, const SavedSession&) = default;

  static constexpr auto json_schema() {
    using T = SavedSession;
    return json::record(
        "SavedSession", json::field("format", &T::format), json::field("user_id", &T::user_id),
        json::field("email", &T::email), json::field("server_url", &T::server_url),
        json::field("signed_in", &T::signed_in, json::defaulted),
        json::field("device_id", &T::device_id, json::defaulted),
        json::field("encrypted_private_key", &T::encrypted_private_key), json::field("device", &T::device),
        json::field("key_by_device", &T::key_by_device), json::field("key_by_passphrase", &T::key_by_passphrase),
        json::field("credentials", &T::credentials), json::field("device_only_key", &T::device_only_key),
        json::field("device_credential", &T::device_credential, json::defaulted));
  }
};

// The plaintext of `credentials`.
struct Credentials {
  SecretString token;
  bool password_login = true;
  std::optional<std::string> google_email;

  static constexpr auto json_schema() {
    using T = Credentials;
    return json::record("Credentials", json::field("token", &T::token),
                        json::field("password_login", &T::password_login),
                        json::field("google_email", &T::google_email, json::defaulted));
  }
};

// This device's credential for the server; its secret is wiped when dropped.
struct DeviceCredential {
  std::int64_t id = 0;
  SecretString secret;

  static constexpr auto json_schema() {
    using T = DeviceCredential;
    return json::record("DeviceCredential", json::field("id", &T::id), json::field("secret", &T::secret));
  }
};

struct EnrolledAccount {
  std::int64_t user_id = 0;
  std::string email;
  friend bool operator==(const EnrolledAccount&, const EnrolledAccount&) = default;

  static constexpr auto json_schema() {
    using T = EnrolledAccount;
    return json::record("EnrolledAccount", json::field("user_id", &T::user_id), json::field("email", &T::email));
  }
};

// The record of "device-unlock.json"; a missing or null account: none enrolled.
struct Enrollment {
  std::optional<EnrolledAccount> account;

  static constexpr auto json_schema() {
    return json::record("Enrollment", json::field("account", &Enrollment::account, json::defaulted));
  }
};

// Loaders: a missing file (or folder) is none; "saved-session.json" holding
// null is none too. Unparseable contents are kind InvalidData.
Result<std::optional<SavedSession>, IoError> load_saved_session(const std::filesystem::path& path);
Result<std::optional<Enrollment>, IoError> load_enrollment(const std::filesystem::path& path);
// Pretty JSON through the atomic private replace; the folder must exist.
Result<void, IoError> save_saved_session(const std::filesystem::path& path, const SavedSession& record,
                                         WallTime now = std::chrono::system_clock::now());

namespace saved_session {

// Seals the credentials (compact JSON) under the saved-session key, bound to
// the user id. The JSON text is wiped.
Sealed seal_credentials(const Key32& key, std::int64_t user_id, const Credentials& credentials);

// With a credential: `device_credential` becomes it, sealed under `key` and
// bound to the record's user id, and `device_id` its id. Without one: both none.
void seal_device_credential(SavedSession& record, const Key32& key, const std::optional<DeviceCredential>& credential);

// Opens `sealed_key` (the record's key_by_passphrase) with the self-wrap key
// under `context` (this call binds it to the record's user id), then the
// record's credentials with the key found. Every plaintext is wiped.
Result<std::pair<Credentials, Key32>, CryptoError> open_credentials(const SavedSession& record,
                                                                    const Key32& self_wrap_key,
                                                                    const Sealed& sealed_key, AeadContext context);

// Removes the file; success also when it never existed.
Result<void, IoError> delete_file(const std::filesystem::path& path);

}  // namespace saved_session
}  // namespace zorvic::client
