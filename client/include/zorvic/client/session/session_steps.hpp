// The operations on the signed-in session, the guarded step every vault
// operation runs under the session lock, and the two address rules of sign-in.
//
// A guarded step:
//
//   auto name = with_unlocked_vault(state, [&](Session& s, UnlockedVault& v) {
//     return s.email;                       // short in-memory work only
//   });                                     // Result<std::string, CommandError>
//
// takes the session lock ("session lock poisoned"), needs someone signed in
// ("not logged in"), runs the idle rule, needs the vault unlocked ("the vault
// is locked; enter your passphrase to open it", code "vault_locked"), runs the
// work with the lock held (no network, dialog or timer), releases the lock and
// marks the person as active. The work may return a plain value, nothing, or a
// Result<T, CommandError>. `with_session` is the same without the vault test
// and without the activity stamp; `with_unlocked_vault_stamping_refusals`
// stamps after every answer but "vault_locked".
//
// Work that takes the session (and the vault) as constants only reads them
// (besides the caches, which any content leaves valid): an exception out of it,
// such as an allocation that failed, leaves the session as it was, so it
// passes through without poisoning the session lock and the next step runs as
// usual. Work that takes them to change may leave them half-changed: an
// exception out of it poisons the lock, and every later step answers "session
// lock poisoned".
#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/session/lock_rules.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

inline constexpr const char* kSessionLockPoisoned = "session lock poisoned";
inline constexpr const char* kNotLoggedIn = "not logged in";
inline constexpr const char* kVaultLocked = "the vault is locked; enter your passphrase to open it";

CommandError vault_locked_error();

// The account as the page shows it; fails with "vault_locked" while the vault
// is locked.
Result<UserSummary, CommandError> summary_of(const Session& session);
// Locked (e-mail and fingerprint) or unlocked (the summary).
Result<SessionInfo, CommandError> session_info_of(const Session& session);

// Signs in on this device after a fresh sign-in: builds the unlocked session,
// carries the device id of a saved session of the same user over, deletes the
// saved-session file and replaces (and wipes) any session held before.
Result<UserSummary, CommandError> install_session(AppState& state, ApiClient api_client, AccountFacts facts,
                                                  Identity identity, Key32 self_wrap_key);

// Signs out on this device; never fails. A saved session that holds a device
// id is kept, marked signed out; one without is deleted.
void clear_local_session(AppState& state);
// The same after a long wait: only when the session still belongs to
// `user_id` (or no one is signed in); false, changing nothing, when another
// account signed in meanwhile.
bool clear_local_session_of(AppState& state, std::optional<std::int64_t> user_id);

// "lock": drops the vault (a locked vault stays locked).
Result<void, CommandError> lock(AppState& state);

// The passphrase change: for the signed-in user `user_id`, forgets the
// device pair, the device credential (keeping its id), the saved record and
// its keys, and deletes the saved-session file.
Result<void, CommandError> disarm(AppState& state, std::int64_t user_id);

// "session_info": none when signed out. Runs the idle rule; never counts as
// activity.
Result<std::optional<SessionInfo>, CommandError> session_info(AppState& state);

// "startup_warnings": the warnings of start-up, once; then an empty list.
Result<std::vector<std::string>, CommandError> startup_warnings(AppState& state);

// The enrolled account of "device-unlock.json", if any.
Result<std::optional<EnrolledAccount>, CommandError> read_enrollment(AppState& state);

// "stranded_address": the remembered address (trimmed) when this build no
// longer signs in to it; none when it is absent, blank, or the built-in
// default server or the earlier one.
std::optional<std::string> stranded_address(const AppState& state, const std::optional<std::string>& remembered);

// The normalised server address of a sign-in (ServerAddress::parse, then http
// only for this computer).
Result<std::string, CommandError> normalize_server_url(std::string_view text);

// The normalised address when it is the built-in default server; otherwise
// "this app only signs in to {default}, not {address}" (code "server_pinned").
Result<std::string, CommandError> sign_in_address(const AppState& state, std::string_view text);
Result<std::string, CommandError> sign_in_address(std::string_view default_server, std::string_view text);

namespace detail {
template <class R>
struct StepResult {
  using type = Result<R, CommandError>;
  template <class F, class... A>
  static type run(F& f, A&... a) {
    return f(a...);
  }
};
template <>
struct StepResult<void> {
  using type = Result<void, CommandError>;
  template <class F, class... A>
  static type run(F& f, A&... a) {
    f(a...);
    return Ok();
  }
};
template <class T>
struct StepResult<Result<T, CommandError>> {
  using type = Result<T, CommandError>;
  template <class F, class... A>
  static type run(F& f, A&... a) {
    return f(a...);
  }
};
}  // namespace detail

namespace detail {
// Work that only reads: it takes the session, and the vault, as constants.
template <class F>
concept ReadsSession = std::is_invocable_v<F&, const Session&>;
template <class F>
concept ReadsVault = std::is_invocable_v<F&, const Session&, const UnlockedVault&>;
}  // namespace detail

// Steps 1 to 3 of a guarded step, then `work(Session&)` under the lock.
template <class F>
auto with_session(AppState& state, F&& work) -> typename detail::StepResult<std::invoke_result_t<F&, Session&>>::type {
  using Step = detail::StepResult<std::invoke_result_t<F&, Session&>>;
  std::optional<typename Step::type> out;
  std::exception_ptr thrown;  // out of work that only read: thrown again once the lock is let go
  {
    auto guard = state.session.lock();
    if (guard.poisoned()) return Err(CommandError::from_message(kSessionLockPoisoned));
    if (!guard->has_value()) return Err(CommandError::from_message(kNotLoggedIn));
    Session& session = **guard;
    lock_if_idle(state, session);
    if constexpr (!detail::ReadsSession<F>) {
      return Step::run(work, session);
    } else {
      try {
        out.emplace(Step::run(work, std::as_const(session)));
      } catch (...) { thrown = std::current_exception(); }
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*out);
}

namespace detail {
// with_session, then the vault test, then `work(Session&, UnlockedVault&)`
// (as constants when the work only reads); `ran` tells whether the work ran.
template <class F>
auto in_unlocked_vault(AppState& state, F& work, bool& ran) ->
    typename StepResult<std::invoke_result_t<F&, Session&, UnlockedVault&>>::type {
  using Step = StepResult<std::invoke_result_t<F&, Session&, UnlockedVault&>>;
  if constexpr (ReadsVault<F>) {
    return with_session(state, [&](const Session& session) -> typename Step::type {
      if (!session.vault) return Err(vault_locked_error());
      ran = true;
      return Step::run(work, session, *session.vault);
    });
  } else {
    return with_session(state, [&](Session& session) -> typename Step::type {
      if (!session.vault) return Err(vault_locked_error());
      ran = true;
      return Step::run(work, session, *session.vault);
    });
  }
}
}  // namespace detail

// The whole guarded step on the unlocked vault; see the top of this file.
template <class F>
auto with_unlocked_vault(AppState& state, F&& work) ->
    typename detail::StepResult<std::invoke_result_t<F&, Session&, UnlockedVault&>>::type {
  bool ran = false;
  auto out = detail::in_unlocked_vault(state, work, ran);
  if (ran) stamp_activity(state);
  return out;
}

// The same step for the commands whose every answer but "vault_locked" counts
// as activity: also "not logged in" and a poisoned session lock are stamped.
template <class F>
auto with_unlocked_vault_stamping_refusals(AppState& state, F&& work) ->
    typename detail::StepResult<std::invoke_result_t<F&, Session&, UnlockedVault&>>::type {
  bool ran = false;
  auto out = detail::in_unlocked_vault(state, work, ran);
  if (ran || out.error().code != ErrorCode::vault_locked) stamp_activity(state);
  return out;
}

}  // namespace zorvic::client
