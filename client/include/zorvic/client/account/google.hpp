// Google sign-in, sign-up, linking and unlinking.
//
// Signing in takes two commands, because Google proves who the person is but
// only the passphrase opens the vault: `google_sign_in` runs the browser step
// and parks the server's answer as the pending sign-in (its GoogleStage tells
// the page what to ask next); `google_unlock` (an existing account) or
// `google_create_account` (a new one) finishes it with the passphrase.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/net/client_error.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/account.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// The vault locked while a Google link or its removal was on its way (the
// browser step takes long enough for the idle or blur lock): the server has
// taken it, but the answer cannot show the account until the vault is open.
inline constexpr const char* kLinkedWhileLocked =
    "the vault locked while Google was being linked, and the link may have gone through. After you unlock, the "
    "account sheet shows whether it did";
inline constexpr const char* kUnlinkedWhileLocked =
    "the vault locked while the Google link was being removed, and the removal may have gone through. After you "
    "unlock, the account sheet shows whether it did";

// "google_sign_in": the browser step against the built-in default server,
// then POST /oauth/callback; the answer becomes the pending sign-in.
asio::awaitable<Result<GoogleStage, CommandError>> google_sign_in(AppState& state, std::string server_url);

// "google_unlock": opens the pending account's keys with the passphrase and
// installs the session. A wrong passphrase keeps the pending sign-in.
asio::awaitable<Result<UserSummary, CommandError>> google_unlock(AppState& state, SecretString passphrase);

// "google_create_account": makes the identity key pair, seals it under the new
// passphrase and creates the account for the pending sign-up.
asio::awaitable<Result<UserSummary, CommandError>> google_create_account(
    AppState& state, SecretString passphrase, std::optional<SecretString> registration_token);

// "google_link" and "google_unlink": after the current passphrase is proven.
asio::awaitable<Result<UserSummary, CommandError>> google_link(AppState& state, SecretString current);
asio::awaitable<Result<UserSummary, CommandError>> google_unlink(AppState& state, SecretString current);

// The refusal mappings of POST /oauth/callback, /oauth/register, /oauth/link
// and of the requests that carry the current passphrase's hash.
CommandError google_sign_in_refused(ClientError error);
CommandError google_registration_refused(ClientError error);
CommandError google_link_refused(ClientError error);
CommandError passphrase_rejected(ClientError error);

}  // namespace zorvic::client
