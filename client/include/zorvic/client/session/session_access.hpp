// Copies of the signed-in session's ApiClient for requests, taken under the
// session lock and used after it is released (no lock is held while a request
// runs).
//
//   auto client = api(state);                  // vault operations, Google linking
//   if (!client) return Err(std::move(client).error());
//   auto secrets = co_await client->list_secrets();
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/net/client_error.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// The session's client, for a request of the vault. Refuses with "session lock
// poisoned" or "not logged in" (code "error"), runs the idle rule, then
// refuses a locked vault with "vault_locked". Marks the person as active
// afterwards, except after "vault_locked".
Result<ApiClient, CommandError> api(AppState& state);

// api(), also naming the account whose client it is: an operation compares
// `user_id` when it applies the answer (with_unlocked_vault_of).
struct AccountApi {
  ApiClient client;
  std::int64_t user_id = 0;
};
Result<AccountApi, CommandError> account_api(AppState& state);

// A request sent for the account `user_id` failed. When that account is no
// longer the one signed in, the answer is what changed rather than what the
// server said to a token the sign-out ended or the new sign-in left behind
// (a 401 there is no expired session): "not logged in" (code "error") after a
// sign-out, "you signed in as someone else while that was in flight" (code
// "locked") after another account signed in. Otherwise the failure itself,
// the ClientError by the usual mapping. `account_changed` is that test alone:
// the change, or none while `user_id` is still signed in.
std::optional<CommandError> account_changed(AppState& state, std::int64_t user_id);
CommandError failed_request_of(AppState& state, std::int64_t user_id, CommandError failure);
CommandError failed_request_of(AppState& state, std::int64_t user_id, ClientError failure);

// The session's client only when `server` is exactly the session's server
// address (byte for byte), also while the vault is locked; none otherwise, when
// signed out, or when the session lock is poisoned. Neither runs the idle rule
// nor counts as activity.
std::optional<ApiClient> session_api_for(AppState& state, std::string_view server);

}  // namespace zorvic::client
