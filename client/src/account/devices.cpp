/*
 * Registers this device for biometric sign-in by answering a server challenge with the account's
 * identity and storing a fresh secret as the session's device credential. The work alternates
 * between short unlocked-vault steps and network waits, and each later step checks the account
 * again. If the session's token changed during the waits, the registration is repeated against the
 * new session. ensure_device_registered is the form for callers whose own work must not fail
 * because of it.
 */
#include "zorvic/client/account/devices.hpp"

#include <optional>
#include <string>

#include "zorvic/base64.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

// Unpadded URL-safe base64 of secret bytes, in a wiping text.
SecretString encode_url_secret(std::span<const std::uint8_t> bytes) {
  // The encoder returns an ordinary string that holds the secret as well, so it is wiped once the
  // copy in SecretString exists.
  std::string text = base64::encode_url(bytes);
  SecretString out(text);
  wipe(text.data(), text.size());
  return out;
}

// What a due registration starts from.
struct Basis {
  // Copies taken inside the vault step, so that the requests can run after it has ended. The token
  // is kept beside the client to tell later whether the session still uses the same one.
  ApiClient api;
  std::optional<SecretString> token;
  // The id of a registration whose credential was not kept, which the next registration replaces.
  std::optional<std::int64_t> replaces;
};

}  // namespace

// Opening the box proves possession of the identity's private key. The content must be exactly 32
// bytes, which become 43 characters of unpadded base64.
Result<SecretString, CommandError> answer_challenge(const Identity& identity, const SealedBox& challenge) {
  auto opened = identity::open_sealed(identity, challenge, purpose::device_challenge());
  if (!opened)
    return Err(CommandError::with_code(ErrorCode::untrusted_key,
                                       "the server sent a challenge that is not ours: " + opened.error().message()));
  if (opened->size() != 32)
    return Err(CommandError::with_code(ErrorCode::untrusted_key, "the server sent a challenge of the wrong size"));
  return encode_url_secret(opened->span());
}

asio::awaitable<Result<void, CommandError>> register_device(AppState& state, std::int64_t user_id) {
  while (true) {
    auto due = with_unlocked_vault_stamping_refusals(
        state, [&](const Session& s, const UnlockedVault&) -> Result<std::optional<Basis>, CommandError> {
          if (auto same = same_user(s, user_id); !same) return Err(std::move(same).error());
          auto enrolled = read_enrollment(state);
          if (!enrolled) return Err(std::move(enrolled).error());
          // A registration is due only if the enrollment belongs to this account by id and by
          // email, the device is sealed, and no credential is held yet. The enrolled email is
          // compared as stored, so it must already be trimmed and in lower case.
          const bool is_due = *enrolled && (*enrolled)->user_id == user_id &&
                              (*enrolled)->email == text::to_lower(text::trim(s.email)) && s.device_sealed &&
                              !s.device_credential;
          if (!is_due) return std::optional<Basis>();
          std::optional<SecretString> token;
          if (auto t = s.api_client.token()) token.emplace(*t);
          return std::optional<Basis>(Basis{s.api_client, std::move(token), s.device_id});
        });
    if (!due) co_return Err(std::move(due).error());
    if (!*due) co_return Ok();
    const Basis basis = std::move(**due);

    auto challenge = co_await basis.api.device_challenge();
    if (!challenge) co_return Err(CommandError::from_client_error(std::move(challenge).error()));
    // The private key is reached only through the unlocked vault, so the challenge is answered in
    // a step of its own, which fails if the vault has locked during the wait.
    auto proof = with_unlocked_vault_stamping_refusals(
        state, [&](const Session& s, const UnlockedVault& v) -> Result<SecretString, CommandError> {
          if (auto same = same_user(s, user_id); !same) return Err(std::move(same).error());
          return answer_challenge(v.identity, challenge->challenge);
        });
    if (!proof) co_return Err(std::move(proof).error());
    auto drawn = crypto::random_array<32>();
    SecretString secret = encode_url_secret(drawn);
    wipe(drawn.data(), drawn.size());

    // The secret is copied into the request because the same value is stored below once the server
    // accepts it.
    api::DeviceRegistration registration{std::move(*proof), secret, basis.replaces};
    auto registered = co_await basis.api.register_device(std::move(registration));
    if (!registered) co_return Err(CommandError::from_client_error(std::move(registered).error()));
    auto kept =
        with_unlocked_vault_stamping_refusals(state, [&](Session& s, UnlockedVault&) -> Result<bool, CommandError> {
          if (auto same = same_user(s, user_id); !same) return Err(std::move(same).error());
          const auto now = s.api_client.token();
          // Two missing tokens count as the same, and a token on one side only counts as a change.
          const bool same_token = basis.token ? (now && basis.token->equals(*now)) : !now;
          if (!s.device_sealed || !same_token) {
            // The server now has a device whose credential will not be kept. Its id is remembered
            // so that the next pass sends it as the one to replace.
            s.device_id = registered->device_id;
            return false;
          }
          if (s.device_credential) s.device_credential->secret.clear();
          s.device_credential = DeviceCredential{registered->device_id, secret};
          s.device_id.reset();
          resave_device_credential(state, s);
          return true;
        });
    if (!kept) co_return Err(std::move(kept).error());
    // Another pass runs only if the credential was not kept and the first step had a token. If
    // token A became B meanwhile, the next pass uses B and names the id just stored, or ends at
    // once if registration is no longer due.
    if (*kept || !basis.token) co_return Ok();
  }
}

asio::awaitable<void> ensure_device_registered(AppState& state, std::int64_t user_id) {
  auto done = co_await register_device(state, user_id);
  if (!done)
    ZLOG_WARN("zorvic_client", "could not register this device for biometric sign-in",
              {{"user_id", user_id}, {"error", done.error().message}});
}

}  // namespace zorvic::client
