#include "zorvic/client/session_access.hpp"

#include "zorvic/client/lock_rules.hpp"
#include "zorvic/client/session_steps.hpp"

namespace zorvic::client {

Result<ApiClient, CommandError> api(AppState& state) {
  std::optional<Result<ApiClient, CommandError>> out;
  {
    auto guard = state.session.lock();
    if (guard.poisoned()) {
      out.emplace(Err(CommandError::from_message(kSessionLockPoisoned)));
    } else if (!guard->has_value()) {
      out.emplace(Err(CommandError::from_message(kNotLoggedIn)));
    } else {
      Session& session = **guard;
      lock_if_idle(state, session);
      if (!session.unlocked()) return Err(vault_locked_error());  // no activity stamp
      out.emplace(session.api_client);
    }
  }
  stamp_activity(state);
  return std::move(*out);
}

std::optional<ApiClient> session_api_for(AppState& state, std::string_view server) {
  auto guard = state.session.lock();
  if (guard.poisoned() || !guard->has_value()) return std::nullopt;
  const Session& session = **guard;
  if (session.api_client.base() != server) return std::nullopt;
  return session.api_client;
}

}  // namespace zorvic::client
