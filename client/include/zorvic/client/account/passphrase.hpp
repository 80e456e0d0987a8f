// Operations that change how the account is entered first prove the current
// passphrase on this device: the self-wrap key derived from the typed
// passphrase must equal the one the open vault holds. Then the passphrase
// change itself and the move of the account's address binding.
//
//   auto verified = co_await verify_current_passphrase(state, std::move(current));
//   if (!verified) co_return Err(std::move(verified).error());   // "that is not your current passphrase"
//   ... verified->auth_hash, verified->master_key ...
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// A typed passphrase proven to be the account's current one, with what the
// callers act on, all as they were when the check began.
struct VerifiedPassphrase {
  ApiClient api_client;
  std::string server_address;  // normalised: what log-in hashes bind
  std::string email;
  SecretString auth_hash;      // of the typed passphrase for server_address
  std::int64_t user_id = 0;
  MasterKey master_key;
  bool password_login = true;
};

inline constexpr const char* kNotCurrentPassphrase = "that is not your current passphrase";

// Needs the vault open (both of its steps). A wrong passphrase is "that is
// not your current passphrase"; another account signed in by the time the key
// is derived is "you signed in as someone else while that was in flight" (both
// code "locked"); nothing is sent anywhere.
asio::awaitable<Result<VerifiedPassphrase, CommandError>> verify_current_passphrase(AppState& state,
                                                                                    SecretString current);

// "change_server_address": binds the account's passphrase to the built-in
// default address (the only one `new_server_url` may name). Changes nothing
// on this device.
asio::awaitable<Result<void, CommandError>> change_server_address(AppState& state, SecretString current,
                                                                  std::string new_server_url);

// "change_password": re-wraps every owned key and reseals the identity under
// the new passphrase, then sends it all in one request. When the answer is
// lost the old token is probed for up to 30 seconds (`probe_window`; the
// pause between probes is `probe_pause`) and one of "changed_but_unconfirmed",
// "changed_but_unknown" or "probably_unchanged" tells the person which
// passphrase to keep.
asio::awaitable<Result<void, CommandError>> change_passphrase_flow(
    AppState& state, SecretString current, SecretString new_passphrase,
    std::chrono::steady_clock::duration probe_window = std::chrono::seconds(30),
    std::chrono::steady_clock::duration probe_pause = std::chrono::seconds(3));

}  // namespace zorvic::client
