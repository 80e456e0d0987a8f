// The building blocks every account operation shares: the signed-in step, the
// passphrase derivation on the blocking pool, the facts of a server account
// record, what a locked session must reopen, and the translations of a refused
// log-in and of a key that does not open.
//
//   auto master = co_await derive_master_key_off_thread(std::move(passphrase), email);
//   if (!master) co_return Err(std::move(master).error());     // "crypto", or "error"
//
// The guarded steps themselves are in session_steps.hpp: `with_unlocked_vault`
// (and its variant that counts every answer but "vault_locked" as activity)
// and `with_signed_in_session`, which needs someone signed in but no open vault
// and never counts as activity. A step that applies what a wait brought first
// compares the user id read before the wait (`same_user`).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/api/account.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/net/client_error.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

inline constexpr const char* kSignedInAsSomeoneElse = "you signed in as someone else while that was in flight";

// The fewest characters (Unicode scalar values) a new passphrase may have.
inline constexpr std::size_t kMinPassphraseChars = 12;

// The signed-in step: session lock, someone signed in, the idle rule, then
// `work(Session&)`; no vault condition, no activity stamp.
template <class F>
auto with_signed_in_session(AppState& state, F&& work) {
  return with_session(state, std::forward<F>(work));
}

// "you signed in as someone else while that was in flight" (code "locked")
// unless the session still belongs to `user_id`.
Result<void, CommandError> same_user(const Session& session, std::int64_t user_id);

// The step that applies a change the server has already accepted (a new
// token, a new sealed key, a linked address): it needs the same account still
// signed in, but not an open vault, so that a vault locked during the request
// still takes the change (its next unlock then needs what the server now
// holds). Runs `work(Session&)` after the user-id check; counts as activity
// unless the answer is "vault_locked".
template <class F>
auto adopt_accepted_change(AppState& state, std::int64_t user_id, F&& work) {
  auto out = with_signed_in_session(state, [&](Session& s) {
    using Step = detail::StepResult<std::invoke_result_t<F&, Session&>>;
    if (auto same = same_user(s, user_id); !same) return typename Step::type(Err(std::move(same).error()));
    return Step::run(work, s);
  });
  if (out || out.error().code != ErrorCode::vault_locked) stamp_activity(state);
  return out;
}

// Argon2id on the blocking pool: the passphrase is moved into the job and
// wiped there over its whole capacity once the key is made. No lock may be
// held by the caller. A CryptoError comes back as code "crypto"; a job that
// did not complete as "key derivation task failed: {reason}" (code "error").
asio::awaitable<Result<MasterKey, CommandError>> derive_master_key_off_thread(SecretString passphrase,
                                                                              std::string email);

// "invalid input: password must be at least 12 characters" (code "crypto")
// when the passphrase has fewer than 12 characters.
Result<void, CommandError> check_new_passphrase(const SecretString& passphrase);

// The facts install_session takes from a server account record.
AccountFacts account_facts_of(const api::UserProfile& profile);

// What a locked session must reopen before it can reach the server again:
// nothing when its client carries a token; a copy of its saved-session record
// when it has none; "this session can no longer reach the server; sign in
// again" (code "unauthorized") when it has neither.
Result<std::optional<SavedSession>, CommandError> still_sealed(const Session& session);

// Takes a session the server renewed (signing out other devices, removing
// Google sign-in): the new token on `base`'s address and pool, the answered
// Google address, and no device credential (the old one ended with the old
// token); the saved session is resealed. Answers the summary. Lock held.
Result<UserSummary, CommandError> adopt_renewed_session(AppState& state, Session& session, const ApiClient& base,
                                                        const api::SessionResponse& renewed);

// A refused POST /login: 401 without a token is "that email and password do
// not match an account here" (code "bad_credentials"); anything else the
// standard mapping.
CommandError refused_login(ClientError error);

// A private key that did not open: a wrong key is `text` (code "locked"); a
// newer or unreadable format the core's own text (code "crypto"); anything
// else "could not unlock your keys: {error}" (code "locked").
CommandError unlock_failure(const CryptoError& error, std::string_view text);

// The earlier built-in default addresses a refused log-in may try: the
// earlier default when the refusal is a 401 and `address` is the built-in
// default server; otherwise none.
std::vector<std::string> superseded_bindings_for(const AppState& state, const ClientError& failure,
                                                 std::string_view address);

}  // namespace zorvic::client
