// The signed-in account on this device, and the page's view of it.
//
// A `Session` lives in `AppState::session` under the session lock; none means
// signed out. Locking the vault drops only its `UnlockedVault` (the keys); the
// session stays so the lock screen can still name the account. Every key a
// session or its vault holds is wiped when it is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// The entries of an import prepared and not yet run; the import's own record.
struct PreparedImport;

// A secret's key opened in this unlock, with the version of the server's copy
// it was taken from.
struct LoadedKey {
  SecretKey key;
  std::int64_t key_version = 0;
};

// The keys, present exactly while the vault is unlocked. Destroying it wipes
// the identity's private key, the self-wrap key and every loaded key.
//
// The loaded keys are a cache of what the server's key copies give again:
// any set of them is a valid one, whether a step filled it whole or stopped
// half way, so a step that only reads the vault (and takes it as a constant)
// may still fill and trim it.
struct UnlockedVault {
  std::shared_ptr<PreparedImport> prepared_import;  // none: no import prepared
  mutable std::map<std::int64_t, LoadedKey> loaded_keys;  // by secret id
  Identity identity;
  Key32 self_wrap_key;
};

struct Session {
  std::optional<std::int64_t> device_id;
  std::optional<SavedSession> saved_session;  // only for a session reopened at start-up
  ApiClient api_client;                       // the server address and, once known, the token
  std::string email;
  Sealed encrypted_private_key;               // as the server keeps it: what an unlock opens
  std::optional<std::string> google_email;
  std::optional<DeviceSealed> device_sealed;  // a copy of the saved session's device pair
  std::optional<DeviceCredential> device_credential;
  std::optional<std::string> fingerprint;     // of the account's public key
  std::optional<UnlockedVault> vault;
  std::set<std::string> caught;               // members caught with a substituted key
  // Picture hash -> PNG: a cache, like the vault's loaded keys (any content
  // is valid, and steps that only read the session may change it).
  mutable std::map<std::string, std::vector<std::uint8_t>> icon_cache;
  std::int64_t user_id = 0;
  bool password_login = true;
  std::optional<Key32> credentials_key;        // seals the saved Credentials
  std::optional<Key32> device_credential_key;  // seals the saved DeviceCredential

  bool unlocked() const noexcept { return vault.has_value(); }
};

// The signed-in account as the page shows it.
struct UserSummary {
  std::string email;
  std::string server_url;
  std::string fingerprint;
  bool password_login = true;
  std::optional<std::string> google_email;
  friend bool operator==(const UserSummary&, const UserSummary&) = default;

  static constexpr auto json_schema() {
    using T = UserSummary;
    return json::record("UserSummary", json::field("email", &T::email), json::field("server_url", &T::server_url),
                        json::field("fingerprint", &T::fingerprint), json::field("password_login", &T::password_login),
                        json::field("google_email", &T::google_email));
  }
};

// The page's view of a session: locked (naming the account) or unlocked.
struct LockedInfo {
  std::string email;
  std::optional<std::string> fingerprint;
  friend bool operator==(const LockedInfo&, const LockedInfo&) = default;
};
using SessionInfo = std::variant<LockedInfo, UserSummary>;

// What a sign-in or registration learnt about the account.
struct AccountFacts {
  std::string email;
  Sealed encrypted_private_key;
  std::optional<std::string> google_email;
  std::int64_t user_id = 0;
  bool password_login = true;
};

}  // namespace zorvic::client
