/*
 * Refreshes the signed-in account's profile and signs out its other devices, bringing the local
 * session into line with the server's answer. Both coroutines get a client and a user id from
 * account_api, wait for the server, then touch the session only if that id is still the one signed
 * in. A refresh changes two profile fields, while a sign-out replaces the session's token and then
 * registers this device again. A failed sign-out, unless it was throttled, ends the local session
 * too.
 */
#include "zorvic/client/account/account_refresh.hpp"

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/devices.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"

namespace zorvic::client {
namespace {

// The error of a failed DELETE /sessions after which this device is signed out.
CommandError signed_out_too(const ClientError& error) {
  const std::string text = error.to_string();
  // The flag is carried into both errors below because their text still starts with the client
  // error's own words.
  const bool quotes = CommandError::from_client_error(error).quotes_server;
  switch (error.kind()) {
    case ClientError::Kind::Unreachable:
    case ClientError::Kind::Unconfirmed:
    case ClientError::Kind::BadResponse:
    case ClientError::Kind::Forbidden:
      // These four kinds do not settle whether the sign-out took effect, so the text claims
      // neither outcome. Throttled does not arrive here, since sign_out_other_devices returns it
      // earlier.
      return CommandError{ErrorCode::ambiguous,
                          text +
                              ". It is not clear whether your other devices were signed out, so this one has "
                              "been signed out too. Sign in again and check.",
                          std::nullopt, quotes};
    default:
      return CommandError{ErrorCode::signed_out, text + ". Nothing was signed out. Sign in again.", std::nullopt,
                          quotes};
  }
}

}  // namespace

Result<UserSummary, CommandError> take_profile(AppState& state, const api::UserProfile& profile, Session& session) {
  // The comparison has to come before the two assignments, since afterwards both sides would be
  // equal and a change would not be saved.
  const bool changed = profile.password_login != session.password_login || profile.google_email != session.google_email;
  session.password_login = profile.password_login;
  session.google_email = profile.google_email;
  if (changed) resave_credentials(state, session);
  return summary_of(session);
}

asio::awaitable<Result<UserSummary, CommandError>> refresh_account(AppState& state) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto profile = co_await account->client.me();
  if (!profile) co_return Err(failed_request_of(state, account->user_id, std::move(profile).error()));
  co_return with_unlocked_vault_stamping_refusals(state,
                                                  [&](Session& s, UnlockedVault&) -> Result<UserSummary, CommandError> {
                                                    // The id was read before the wait on me(), and
                                                    // another account may have signed in since.
                                                    if (auto same = same_user(s, account->user_id); !same)
                                                      return Err(std::move(same).error());
                                                    return take_profile(state, *profile, s);
                                                  });
}

asio::awaitable<Result<UserSummary, CommandError>> sign_out_other_devices(AppState& state) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto renewed = co_await account->client.sign_out_other_devices();
  if (!renewed) {
    ClientError error = std::move(renewed).error();
    // Throttling is the one failure that leaves this device signed in: it returns before anything
    // local is cleared.
    if (error.kind() == ClientError::Kind::Throttled) co_return Err(CommandError::from_client_error(std::move(error)));
    if (auto changed = account_changed(state, account->user_id)) co_return Err(std::move(*changed));
    // A false result means that the account was no longer there to clear, so the pending Google
    // sign-in is left alone as well.
    if (!clear_local_session_of(state, account->user_id))
      co_return Err(CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
    clear_pending_google(state);
    co_return Err(signed_out_too(error));
  }
  auto summary = adopt_accepted_change(state, account->user_id, [&](Session& s) {
    // Set by hand because adopt_renewed_session takes over google_email but not the passphrase
    // flag.
    s.password_login = renewed->user.password_login;
    return adopt_renewed_session(state, s, account->client, *renewed);
  });
  if (!summary) co_return summary;
  // Adopting the renewed session dropped the device credential, so a new one is requested here. A
  // failure is only logged and the summary is still returned.
  co_await ensure_device_registered(state, account->user_id);
  co_return summary;
}

}  // namespace zorvic::client
