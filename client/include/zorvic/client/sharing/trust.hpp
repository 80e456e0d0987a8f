// The rules every sharing step applies to a member's public key, which comes
// from a server the client does not trust: its status against this device's
// pin, fingerprint comparison, the check of a served key against what the
// person confirmed, the retype rule for a changed key, pinning, and the
// session's record of addresses the server was caught substituting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/access.hpp"  // kKeyStoreLockPoisoned
#include "zorvic/crypto/identity.hpp"
#include "zorvic/result.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

inline constexpr const char* kServedFingerprintDiffers =
    "the server returned a key with a different fingerprint from the one you entered; do not share with this "
    "person until you have checked their fingerprint with them again";
inline constexpr const char* kServedKeyDiffers =
    "the server returned a different key than the one you confirmed; look it up again";

// The member's key against this device's pin (under the key store lock).
Result<KeyStatus, CommandError> key_status(AppState& state, std::string_view server, std::string_view member,
                                           const PublicKey& key);
// The pinned key's fingerprint; none without a pin or for a pin that is not a key.
Result<std::optional<std::string>, CommandError> pinned_fingerprint(AppState& state, std::string_view server,
                                                                    std::string_view member);
// Pins each (address, key) in order and saves "known_keys.json"; the pins stay
// changed in memory when the save fails ("cannot save known keys: ...").
Result<void, CommandError> pin_keys(AppState& state, std::string_view server,
                                    const std::vector<std::pair<std::string, PublicKey>>& pairs);

// Equal once both are normalised (hexadecimal digits only, lower case).
bool fingerprints_match(std::string_view a, std::string_view b);
// "key_changed" unless the served key's fingerprint matches the expected one.
Result<void, CommandError> check_served_key(const PublicKey& served, std::string_view expected_fingerprint);
// "key_changed" unless the served key's base64 equals the confirmed text (trimmed).
Result<void, CommandError> check_confirmed_key(const PublicKey& served, std::string_view confirmed_key);
// A changed key needs its new fingerprint typed back in; new and known keys pass.
bool retyped_matches(const KeyStatus& status, const PublicKey& key, const std::optional<std::string>& typed);

// The form an address takes in the session's record: trimmed, fully lower-cased.
std::string substitution_address(std::string_view address);

// Hands `result` back; a "key_changed" failure first records the address in the
// signed-in session (no vault check, no activity stamp), or gives way to that
// step's own failure ("session lock poisoned", "not logged in").
template <class T>
Result<T, CommandError> note_substitution(AppState& state, std::string_view address, Result<T, CommandError> result) {
  if (result || result.error().code != ErrorCode::key_changed) return result;
  auto noted = with_session(state, [&](Session& s) { s.caught.insert(substitution_address(address)); });
  if (!noted) return Err(std::move(noted).error());
  return result;
}

Result<bool, CommandError> caught_substituting(AppState& state, std::string_view address);

}  // namespace zorvic::client
