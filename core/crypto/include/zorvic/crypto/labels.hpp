// Every purpose label of the system, in one place. Each label is bound into the
// records it seals or the keys it derives: every stored record, every account's
// master key and every log-in hash depends on these bytes. NEVER CHANGE ONE.
// A new purpose gets a new label of its own.
#pragma once

#include <array>
#include <string_view>

namespace zorvic::labels {

// Sealing (associated data of aead::encrypt).
inline constexpr std::string_view kVaultKey = "zorvic-identity-private-v1";             // 26
inline constexpr std::string_view kSharedKey = "zorvic-member-key-wrap-v1";             // 25
inline constexpr std::string_view kOwnerCopy = "zorvic-owner-key-wrap-v1";              // 24
inline constexpr std::string_view kSecretPayload = "zorvic-secret-payload-json-v1";     // 29
inline constexpr std::string_view kDeviceChallenge = "zorvic-device-login-proof-v1";    // 28
inline constexpr std::string_view kSavedSessionKey = "zorvic-saved-session-key-under-self-wrap-v1";  // 43
inline constexpr std::string_view kSavedSession = "zorvic-saved-session-login-secrets-v1";           // 37
inline constexpr std::string_view kDeviceCredential = "zorvic-session-device-credential-sealing-v1";  // 43

// Key derivation.
inline constexpr std::string_view kMasterSalt = "zorvic-master-key-salt-v1";                // 25
inline constexpr std::string_view kAuthHash = "zorvic-auth-hash-key-v1";                    // 23
inline constexpr std::string_view kSelfWrap = "zorvic-self-wrap-key-v1";                    // 23
inline constexpr std::string_view kPrivateKeyEncryption = "zorvic-private-key-encryption-key-v1";  // 36
inline constexpr std::string_view kSealedBox = "zorvic-sealed-box-key-v1";                  // 24

inline constexpr std::array<std::string_view, 13> kAll = {
    kVaultKey,         kSharedKey,  kOwnerCopy, kSecretPayload, kDeviceChallenge,      kSavedSessionKey, kSavedSession,
    kDeviceCredential, kMasterSalt, kAuthHash,  kSelfWrap,      kPrivateKeyEncryption, kSealedBox};

namespace detail {
constexpr bool all_distinct_ascii() {
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    for (char c : kAll[i]) {
      if (c < 0x20 || c > 0x7e) return false;
    }
    for (std::size_t j = i + 1; j < kAll.size(); ++j) {
      if (kAll[i] == kAll[j]) return false;
    }
  }
  return true;
}
}  // namespace detail

static_assert(detail::all_distinct_ascii(), "labels must be printable ASCII and unique");
static_assert(kVaultKey.size() == 26 && kSharedKey.size() == 25 && kOwnerCopy.size() == 24 &&
              kSecretPayload.size() == 29 && kDeviceChallenge.size() == 28 && kSavedSessionKey.size() == 43 &&
              kSavedSession.size() == 37 && kDeviceCredential.size() == 43);
static_assert(kMasterSalt.size() == 25 && kAuthHash.size() == 23 && kSelfWrap.size() == 23 &&
              kPrivateKeyEncryption.size() == 36 && kSealedBox.size() == 24);

}  // namespace zorvic::labels
