// Listing the vault and fetching one secret afresh.
//
//   auto list = co_await list_secrets(state);            // every secret the account sees
//   auto payload = co_await fetch_decrypted_secret(state, id);   // one, opened now
//
// `list_secrets` answers one SecretSummary per secret the server lists, in
// the server's order. A secret that cannot be opened (its key copy is refused
// or does not open, or its payload does not open) stays in the list with
// `error` set and its texts empty; one bad secret never hides the others. The
// list carries no password and no hidden field's value. The whole opening
// runs in one hold of the session lock, spread over the cores.
//
// Every step after a request re-checks that the account that asked is still
// the one signed in ("you signed in as someone else while that was in flight",
// code "locked"), so an answer fetched for one account is never opened with,
// or cached into, another's vault.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

template <class T>
using VaultTask = asio::awaitable<Result<T, CommandError>>;

inline constexpr const char* kFieldChanged = "that field has changed; refresh and try again";

// "list_secrets" (also the import's preview).
VaultTask<std::vector<SecretSummary>> list_secrets(AppState& state);

// The secret fetched now and opened with its current key (which this loads or
// refreshes in the key store).
VaultTask<SecretPayload> fetch_decrypted_secret(AppState& state, std::int64_t id);
// The same with the session's client taken already (account_api).
VaultTask<SecretPayload> fetch_decrypted_secret(AppState& state, AccountApi account, std::int64_t id);

// Fetches the secret with `client` and holds its current key at its current
// key version, whatever was held before (the retry after a key-version
// conflict). `user_id` is the account the caller read before its first wait.
VaultTask<void> fetch_secret_with_key(AppState& state, ApiClient client, std::int64_t user_id, std::int64_t id);

// The extra field `field_id` (byte for byte) of the secret fetched now, or
// "that field has changed; refresh and try again" (code "field_missing").
VaultTask<SecretString> fetch_field_value(AppState& state, std::int64_t id, std::string field_id);

// Opens the listed views inside one unlocked-vault step: forgets the keys of
// secrets no longer listed, opens the rest (the key copies and payloads side
// by side on the cores) and answers one summary per view.
std::vector<SecretSummary> open_listed_views(const UnlockedVault& vault, const std::vector<api::SecretView>& views);

// The extra fields as the list shows them: a hidden field's value is "".
std::vector<StoredField> clone_custom_fields(const CustomFields& fields);

}  // namespace zorvic::client
