/*
 * Hands out copies of the session's API client, and checks whether the account behind a request is
 * still the one signed in. api and account_api need an unlocked vault, while session_api_for also
 * serves a locked session. Because callers get copies, they can wait on the network without
 * holding the session lock.
 */
#include "zorvic/client/session/session_access.hpp"

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/session/session_steps.hpp"

namespace zorvic::client {

Result<ApiClient, CommandError> api(AppState& state) {
  return with_unlocked_vault_stamping_refusals(
      state, [](const Session& session, const UnlockedVault&) { return session.api_client; });
}

Result<AccountApi, CommandError> account_api(AppState& state) {
  return with_unlocked_vault_stamping_refusals(state, [](const Session& session, const UnlockedVault&) {
    return AccountApi{session.api_client, session.user_id};
  });
}

std::optional<CommandError> account_changed(AppState& state, std::int64_t user_id) {
  auto same = with_session(state, [&](const Session& session) { return same_user(session, user_id); });
  if (!same) return std::move(same).error();
  return std::nullopt;
}

// An error from the account check outranks the request's own failure, which is returned only while
// user_id is still signed in.
CommandError failed_request_of(AppState& state, std::int64_t user_id, CommandError failure) {
  if (auto changed = account_changed(state, user_id)) return std::move(*changed);
  return failure;
}

CommandError failed_request_of(AppState& state, std::int64_t user_id, ClientError failure) {
  return failed_request_of(state, user_id, CommandError::from_client_error(std::move(failure)));
}

// The server must equal the client's base address character for character. A poisoned lock or a
// missing session also gives none.
std::optional<ApiClient> session_api_for(AppState& state, std::string_view server) {
  auto guard = state.session.lock();
  if (guard.poisoned() || !guard->has_value()) return std::nullopt;
  const Session& session = **guard;
  if (session.api_client.base() != server) return std::nullopt;
  return session.api_client;
}

}  // namespace zorvic::client
