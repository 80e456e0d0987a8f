// Reading the account's facts again ("refresh_account") and ending every
// other session of the account ("sign_out_other_devices").
#pragma once

#include <asio/awaitable.hpp>

#include "zorvic/api/account.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// GET /me, then the passphrase flag and the Google address adopted; the
// saved session is resealed only when they changed.
asio::awaitable<Result<UserSummary, CommandError>> refresh_account(AppState& state);

// DELETE /sessions: the new token is adopted (and a due device credential
// registered again). A refusal other than a server-asked pause signs this
// device out too: "ambiguous" when the other devices may or may not have been
// signed out, "signed-out" when nothing was.
asio::awaitable<Result<UserSummary, CommandError>> sign_out_other_devices(AppState& state);

// Adopts a fresh account record into the session (lock held): the passphrase
// flag and the Google address; answers the summary.
Result<UserSummary, CommandError> take_profile(AppState& state, const api::UserProfile& profile, Session& session);

}  // namespace zorvic::client
