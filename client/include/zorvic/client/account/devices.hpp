// Registering this device's credential with the server, for an account
// enrolled for biometric unlock on it ("device-unlock.json", which this
// program reads but never writes). It runs only as the follow-up of a
// command that gave the session a new token, and never makes that command
// fail: `ensure_device_registered` only logs what goes wrong.
//
// The device proves it holds the account's identity key by opening a
// challenge the server sealed to the account's public key.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// register_device; a failure becomes one warning ("could not register this
// device for biometric sign-in") and nothing else.
asio::awaitable<void> ensure_device_registered(AppState& state, std::int64_t user_id);

// Registers when it is due (an enrollment for this user id and e-mail, the
// device pair held, no credential yet): challenge, proof, a fresh device
// secret, then the credential kept and sealed into the saved session. When
// the session's token changed meanwhile, it runs again.
asio::awaitable<Result<void, CommandError>> register_device(AppState& state, std::int64_t user_id);

// The proof for a challenge: its 32 plaintext bytes as unpadded URL-safe
// base64. A challenge that does not open is "the server sent a challenge that
// is not ours: {error}", one of another size "the server sent a challenge of
// the wrong size" (both code "untrusted_key").
Result<SecretString, CommandError> answer_challenge(const Identity& identity, const SealedBox& challenge);

}  // namespace zorvic::client
