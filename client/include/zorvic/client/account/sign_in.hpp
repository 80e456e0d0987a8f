// Signing in and out with e-mail and passphrase, opening a locked vault,
// creating an account, and what the server offers (the operations behind
// "login", "unlock", "logout", "register", "server_capabilities" and
// "capabilities").
//
//   auto summary = co_await login(state, "https://vault.example", "ann@example.com", std::move(pw));
//
// Each runs inside one task of the runtime: short steps under the session
// lock, with the health check, the key derivation and the requests between
// them holding no lock.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "zorvic/api/account.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// "login": signs in to the built-in default server, opens the account's keys
// and installs a new unlocked session in place of any other. An account still
// bound to the earlier default address signs in with that address's hash and
// is then moved to the current one (a failed move is only logged).
asio::awaitable<Result<UserSummary, CommandError>> login(AppState& state, std::string server_url, std::string email,
                                                         SecretString password);

// "unlock": opens the vault of the signed-in, locked session. A session
// reopened at start-up without a token also reopens its saved credentials.
// A passphrase that does not open it counts in `AppState::unlocks_refused`.
asio::awaitable<Result<UserSummary, CommandError>> unlock(AppState& state, SecretString password);

// "logout": ends the server session when there is one (a refusal is only
// logged), then signs out locally and forgets a pending Google sign-in.
asio::awaitable<void> logout(AppState& state);

// "register": creates the account on the built-in default server and signs in
// with the vault open. `registration_token` is sent only when it holds more
// than white space.
asio::awaitable<Result<UserSummary, CommandError>> register_account(AppState& state, std::string server_url,
                                                                    std::string email, SecretString password,
                                                                    std::optional<SecretString> registration_token);

// "server_capabilities": after the health check, without a token.
asio::awaitable<Result<api::Capabilities, CommandError>> server_capabilities(AppState& state, std::string server_url);
// "capabilities": through the signed-in session's client (with its token, no
// health check) when the address is the session's; otherwise as
// server_capabilities.
asio::awaitable<Result<api::Capabilities, CommandError>> capabilities(AppState& state, std::string server_url);

// The device half of reopened credentials: its sealing key and credential.
struct DevicePart {
  Key32 key;
  DeviceCredential credential;
};

// Adopts reopened saved-session credentials into a session without a token:
// the token (same address and pool), the passphrase flag, the Google address
// and the saved-session key. A session that already has a token is left as it
// is.
void install_credentials(Session& session, const Key32& saved_session_key, Credentials credentials,
                         std::optional<DevicePart> device);

}  // namespace zorvic::client
