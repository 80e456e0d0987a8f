// The key store of the unlocked vault: every secret's own key, opened once
// from the server's wrapped copy and held (with the key version it belongs
// to) until the vault locks. Every vault operation reaches a secret's key or
// plaintext only through these functions, inside an unlocked-vault step (the
// session lock held; they never wait and never touch the network):
//
//   auto payload = with_unlocked_vault(state, [&](const Session&, const UnlockedVault& v) {
//     return decrypt_view(v, view);         // opens the key copy if needed
//   });                                     // Result<SecretPayload, CommandError>
//
//   key_for(vault, view)      the view's key held at the view's key version
//   loaded_key(vault, id)     the key held for a secret ("secret not loaded; ...")
//   hold_key / forget_key     a new key (a created secret, a rotated key) / none
//
// The pieces that need no map (open_key_copy, open_payload) are public so that
// a listing can run them for many secrets side by side and apply the results
// afterwards, exactly as key_for and decrypt_view would.
#pragma once

#include <cstdint>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

inline constexpr const char* kSecretNotLoaded = "secret not loaded; refresh and try again";
inline constexpr const char* kOwnCopyInSharedForm =
    "the server returned a key copy for your own secret in a form it could have made itself; refusing it";
inline constexpr const char* kSharedCopyInOwnerForm =
    "the server returned a key copy in a form that cannot belong to a shared secret";

// The key held for the secret, or "secret not loaded; refresh and try again"
// (code "error"). The pointer is valid while the caller's step lasts.
Result<const LoadedKey*, CommandError> loaded_key(const UnlockedVault& vault, std::int64_t id);

// Makes sure the key of `view` is held at the view's key version: a held key
// of that version is used as it is (the copy in the view is not looked at);
// otherwise the copy is opened and held, replacing (and wiping) an entry of
// another version. A refused or unopenable copy leaves the store as it was.
Result<void, CommandError> key_for(const UnlockedVault& vault, const api::SecretView& view);

// The plaintext of `view`: key_for, then the payload opened under the key and
// the view's name. A payload that does not open forgets the secret's key (so
// the next operation opens the copy again) and answers the core's error.
Result<SecretPayload, CommandError> decrypt_view(const UnlockedVault& vault, const api::SecretView& view);

// Holds `key` for the secret at `key_version`, replacing (and wiping) what was
// held before.
void hold_key(const UnlockedVault& vault, std::int64_t id, SecretKey key, std::int64_t key_version);
// Forgets (and wipes) the key held for the secret, if any.
void forget_key(const UnlockedVault& vault, std::int64_t id);

// Opens a wrapped copy of a secret's key with this vault's keys, by who owns
// the secret and the copy's form: an owner's copy under the self-wrap key, a
// member's sealed box with the identity. A copy in the other form is refused
// ("untrusted_key"); one that does not open answers the core's error ("crypto").
Result<SecretKey, CommandError> open_key_copy(const UnlockedVault& vault, bool is_owner, const api::WrappedKey& copy);

// Opens the view's payload under `key`, bound to the view's name ("crypto" on
// failure). Touches no store.
Result<SecretPayload, CommandError> open_payload(const SecretKey& key, const api::SecretView& view);

}  // namespace zorvic::client
