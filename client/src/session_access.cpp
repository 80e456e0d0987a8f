/*
 * Hands out copies of the session's API client, so that callers can use it without holding the
 * session lock; api and account_api need an unlocked vault.
 */
#include "zorvic/client/session_access.hpp"

#include "zorvic/client/session_steps.hpp"

namespace zorvic::client {

Result<ApiClient, CommandError> api(AppState& state) {
  return with_unlocked_vault_stamping_refusals(state,
                                               [](Session& session, UnlockedVault&) { return session.api_client; });
}

Result<AccountApi, CommandError> account_api(AppState& state) {
  return with_unlocked_vault_stamping_refusals(state, [](Session& session, UnlockedVault&) {
    return AccountApi{session.api_client, session.user_id};
  });
}

// Works for a locked session too. It answers none, not an error, when the lock is poisoned, no
// session is held or the base address differs.
std::optional<ApiClient> session_api_for(AppState& state, std::string_view server) {
  auto guard = state.session.lock();
  if (guard.poisoned() || !guard->has_value()) return std::nullopt;
  const Session& session = **guard;
  if (session.api_client.base() != server) return std::nullopt;
  return session.api_client;
}

}  // namespace zorvic::client
