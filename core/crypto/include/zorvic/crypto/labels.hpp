// Every purpose label of the system, in one place. Each label is bound into the
// records it seals or the keys it derives: every stored record, every account's
// master key and every log-in hash depends on these bytes. NEVER CHANGE ONE.
// A new purpose gets a new label of its own.
#pragma once

#include <array>
#include <string_view>

namespace zorvic::labels {

// Sealing (associated data of aead::encrypt).
inline constexpr std::string_view VAULT_KEY = "zorvic-identity-private-v1";             // 26
inline constexpr std::string_view SHARED_KEY = "zorvic-member-key-wrap-v1";             // 25
inline constexpr std::string_view OWNER_COPY = "zorvic-owner-key-wrap-v1";              // 24
inline constexpr std::string_view SECRET_PAYLOAD = "zorvic-secret-payload-json-v1";     // 29
inline constexpr std::string_view DEVICE_CHALLENGE = "zorvic-device-login-proof-v1";    // 28
inline constexpr std::string_view SAVED_SESSION_KEY = "zorvic-saved-session-key-under-self-wrap-v1";  // 43
inline constexpr std::string_view SAVED_SESSION = "zorvic-saved-session-login-secrets-v1";           // 37
inline constexpr std::string_view DEVICE_CREDENTIAL = "zorvic-session-device-credential-sealing-v1";  // 43

// Key derivation.
inline constexpr std::string_view MASTER_SALT = "zorvic-master-key-salt-v1";                // 25
inline constexpr std::string_view AUTH_HASH = "zorvic-auth-hash-key-v1";                    // 23
inline constexpr std::string_view SELF_WRAP = "zorvic-self-wrap-key-v1";                    // 23
inline constexpr std::string_view PRIVATE_KEY_ENCRYPTION = "zorvic-private-key-encryption-key-v1";  // 36
inline constexpr std::string_view SEALED_BOX = "zorvic-sealed-box-key-v1";                  // 24

inline constexpr std::array<std::string_view, 13> ALL = {
    VAULT_KEY, SHARED_KEY, OWNER_COPY, SECRET_PAYLOAD, DEVICE_CHALLENGE, SAVED_SESSION_KEY,
    SAVED_SESSION, DEVICE_CREDENTIAL, MASTER_SALT, AUTH_HASH, SELF_WRAP, PRIVATE_KEY_ENCRYPTION,
    SEALED_BOX};

namespace detail {
constexpr bool all_distinct_ascii() {
  for (std::size_t i = 0; i < ALL.size(); ++i) {
    for (char c : ALL[i]) {
      if (c < 0x20 || c > 0x7e) return false;
    }
    for (std::size_t j = i + 1; j < ALL.size(); ++j) {
      if (ALL[i] == ALL[j]) return false;
    }
  }
  return true;
}
}  // namespace detail

static_assert(detail::all_distinct_ascii(), "labels must be printable ASCII and unique");
static_assert(VAULT_KEY.size() == 26 && SHARED_KEY.size() == 25 && OWNER_COPY.size() == 24 &&
              SECRET_PAYLOAD.size() == 29 && DEVICE_CHALLENGE.size() == 28 &&
              SAVED_SESSION_KEY.size() == 43 && SAVED_SESSION.size() == 37 &&
              DEVICE_CREDENTIAL.size() == 43);
static_assert(MASTER_SALT.size() == 25 && AUTH_HASH.size() == 23 && SELF_WRAP.size() == 23 &&
              PRIVATE_KEY_ENCRYPTION.size() == 36 && SEALED_BOX.size() == 24);

}  // namespace zorvic::labels
