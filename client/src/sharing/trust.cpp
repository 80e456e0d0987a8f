/*
 * Compares members' public keys with the ones pinned on this device and records keys once they are
 * accepted. The pins sit in state.known_keys behind a lock, and the functions that use them report
 * a poisoned lock as an error instead of reading on. The other checks need no pins: they compare
 * normalized fingerprints or base64 text, or look an address up in the session.
 */
#include "zorvic/client/sharing/trust.hpp"

namespace zorvic::client {

Result<KeyStatus, CommandError> key_status(AppState& state, std::string_view server, std::string_view member,
                                           const PublicKey& key) {
  auto pins = state.known_keys.lock();
  if (pins.poisoned()) return Err(CommandError::from_message(kKeyStoreLockPoisoned));
  return pins->check(server, member, key);
}

// No pin is a success holding an empty optional, which keeps it apart from the error of a poisoned
// lock.
Result<std::optional<std::string>, CommandError> pinned_fingerprint(AppState& state, std::string_view server,
                                                                    std::string_view member) {
  auto pins = state.known_keys.lock();
  if (pins.poisoned()) return Err(CommandError::from_message(kKeyStoreLockPoisoned));
  auto key = pins->pinned_key(server, member);
  if (!key) return std::optional<std::string>();
  return std::optional<std::string>(key->fingerprint());
}

// Pins all pairs and then saves once, with the lock held throughout, so the file gets exactly this
// state and no other thread's change in between.
Result<void, CommandError> pin_keys(AppState& state, std::string_view server,
                                    const std::vector<std::pair<std::string, PublicKey>>& pairs) {
  auto pins = state.known_keys.lock();
  if (pins.poisoned()) return Err(CommandError::from_message(kKeyStoreLockPoisoned));
  for (const auto& [address, key] : pairs) pins->pin(server, address, key);
  auto saved = save_known_keys(state.known_keys_path, *pins);
  if (!saved) return Err(CommandError::from_message("cannot save known keys: " + saved.error().text()));
  return Ok();
}

bool fingerprints_match(std::string_view a, std::string_view b) {
  return identity::normalize_fingerprint(a) == identity::normalize_fingerprint(b);
}

Result<void, CommandError> check_served_key(const PublicKey& served, std::string_view expected_fingerprint) {
  if (fingerprints_match(served.fingerprint(), expected_fingerprint)) return Ok();
  return Err(CommandError::with_code(ErrorCode::key_changed, kServedFingerprintDiffers));
}

// Unlike fingerprints, the key text must match exactly; only white space around the confirmed text
// is ignored.
Result<void, CommandError> check_confirmed_key(const PublicKey& served, std::string_view confirmed_key) {
  if (served.to_base64() == text::trim(confirmed_key)) return Ok();
  return Err(CommandError::with_code(ErrorCode::key_changed, kServedKeyDiffers));
}

// Typed text matters only for a changed key: with nothing typed a changed key fails, while other
// statuses pass.
bool retyped_matches(const KeyStatus& status, const PublicKey& key, const std::optional<std::string>& typed) {
  if (status.kind != KeyStatus::Kind::changed) return true;
  if (!typed) return false;
  return fingerprints_match(key.fingerprint(), *typed);
}

// Entries in the session's caught set must have this form for the lookup below to find them.
std::string substitution_address(std::string_view address) { return text::to_lower(text::trim(address)); }

Result<bool, CommandError> caught_substituting(AppState& state, std::string_view address) {
  return with_session(state, [&](const Session& s) -> Result<bool, CommandError> {
    return s.caught.contains(substitution_address(address));
  });
}

}  // namespace zorvic::client
