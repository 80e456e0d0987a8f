// The unlocked-vault step of the vault operations that apply what they waited
// for, with the account check of the account steps.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/session/session_steps.hpp"

namespace zorvic::client {

// The unlocked-vault step of an operation that applies what it waited for (a
// server answer, a derived key): `user_id` is the account an earlier step of
// the same operation read before the wait. When someone else is signed in now
// the step answers "you signed in as someone else while that was in flight"
// (code "locked") and the work does not run, so
// nothing fetched for one account is ever applied to another.
template <class F>
auto with_unlocked_vault_of(AppState& state, std::int64_t user_id, F&& work) ->
    typename detail::StepResult<std::invoke_result_t<F&, Session&, UnlockedVault&>>::type {
  using Step = detail::StepResult<std::invoke_result_t<F&, Session&, UnlockedVault&>>;
  if constexpr (detail::ReadsVault<F>) {
    return with_unlocked_vault(state, [&](const Session& session, const UnlockedVault& vault) -> typename Step::type {
      if (auto same = same_user(session, user_id); !same) return Err(std::move(same).error());
      return Step::run(work, session, vault);
    });
  } else {
    return with_unlocked_vault(state, [&](Session& session, UnlockedVault& vault) -> typename Step::type {
      if (auto same = same_user(session, user_id); !same) return Err(std::move(same).error());
      return Step::run(work, session, vault);
    });
  }
}

}  // namespace zorvic::client
