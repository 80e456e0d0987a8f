// Creating, changing, moving and deleting secrets, and revealing or copying
// one value of a secret.
//
//   auto id = co_await create_secret(state, std::move(form));      // the new id
//   auto r  = co_await update_secret(state, id, std::move(form));  // null on success
//   auto pw = co_await reveal_password(state, id);                  // fetched now
//   auto s  = co_await copy_password(state, id);                    // 30: seconds until cleared
//
// Everything secret is sealed on this device: a new secret gets a fresh key,
// its payload is sealed under it bound to the secret's name, and the key is
// sealed under the owner's self-wrap key. An edit re-seals the payload under
// the secret's current key; the password and hidden values the page never
// held (sent as null) are taken from the stored secret. A write that meets a
// key-version conflict refreshes the key once and tries again; a second
// conflict answers "conflict" with the server's words.
//
// The import stores its secrets with `store_new_secret`, one call per secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

inline constexpr const char* kPasswordRequired = "enter a password or generate one";

// A secret the server has stored, by its id. `unheld` says why its key could
// not be held in the open vault afterwards: the vault locked, someone signed
// out, or another account signed in while the request was out. The secret
// exists all the same; its key is read from the owner's copy when it is next
// needed.
struct StoredSecret {
  std::int64_t id = 0;
  std::optional<CommandError> unheld;
};

// Seals `payload` under a fresh key for the account `user_id` (read by the
// caller before any wait), sends it as a new secret named `name` (already
// trimmed) under `project_id` (none: no project) and holds its key at key
// version 0. Another account signed in meanwhile answers code "locked", and
// nothing is sealed or held for it; once the server has accepted the secret
// the answer is the stored secret, whatever happened to the session. A
// refused request after a sign-out or a change of account answers that
// change. An answer lost after the request went out is settled by the
// server's listing: the sent secret found there is stored; otherwise the
// failure is "unconfirmed" (it may still be stored). The payload is only read.
VaultTask<StoredSecret> store_new_secret(AppState& state, std::int64_t user_id, std::string name,
                                         const SecretPayload& payload, std::optional<std::int64_t> project_id);

// "create_secret": validates the form (name, a non-empty password, the extra
// fields), stores it and records "secret_created"; answers the new id, also
// when the vault locked while the server was storing it.
VaultTask<std::int64_t> create_secret(AppState& state, SecretForm form);

// "update_secret": replaces name, payload and filing; records "secret_edited".
VaultTask<void> update_secret(AppState& state, std::int64_t id, SecretForm form);

// "delete_secret": the owner deletes the secret, a member leaves it; the key is
// forgotten; records "secret_deleted".
VaultTask<void> delete_secret(AppState& state, std::int64_t id);

// "move_secret": files the secret under `project_id`, or under none.
VaultTask<void> move_secret(AppState& state, std::int64_t id, std::optional<std::int64_t> project_id);

// "reveal_password" (records "password_revealed") and "copy_password" (records
// "password_copied"; answers the seconds until the clipboard is cleared).
VaultTask<SecretString> reveal_password(AppState& state, std::int64_t id);
VaultTask<std::uint64_t> copy_password(AppState& state, std::int64_t id);
// "reveal_field" and "copy_field": one extra field by its id, hidden or not.
VaultTask<SecretString> reveal_field(AppState& state, std::int64_t id, std::string field_id);
VaultTask<std::uint64_t> copy_field(AppState& state, std::int64_t id, std::string field_id);

}  // namespace zorvic::client
