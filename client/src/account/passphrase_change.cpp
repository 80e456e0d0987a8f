/*
 * Changes the account's passphrase on the server and then in the local session. Both master keys
 * are derived, the owned keys and the private key are sealed again under the new one, and
 * everything goes out in one request. The answer is either a new session to adopt, a refusal to
 * report, or lost. After a lost answer the old token is probed to find out whether the change took
 * effect, because sending the request again could not tell.
 */
#include <chrono>
#include <variant>

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/rewrap.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;

// The answer of POST /password: the new session, the failure to report, or
// the description of an answer that was lost on the way (the server may have
// made the change).
struct Lost {
  std::string description;
};
using PasswordAnswer = std::variant<api::SessionResponse, ClientError, Lost>;

// These statuses can come from a proxy in front of the server, so they do not show whether the
// server itself acted.
bool is_gateway_failure(std::uint16_t status) { return status == 502 || status == 503 || status == 504; }

// Sorts every ending into three: a decoded session, a definite failure, or Lost when the server
// may have acted but no usable session came back.
asio::awaitable<PasswordAnswer> post_password(const ApiClient& api, const api::PasswordChange& change) {
  const SecretString body = json::to_secret_string(change);
  const bool had_token = api.has_token();
  // Decides by status whether the body is read: not for a redirect, nor for a 401 to a request
  // that carried a token.
  auto read_body = [had_token](std::uint16_t status) {
    if (status >= 300 && status <= 399) return false;
    return !(status == 401 && had_token);
  };
  std::string url = api.base() + "/api/password";
  std::function<bool(std::uint16_t)> reads = std::move(read_body);
  // Sent once: a resend after the server made the change would meet 401 and
  // hide that the new passphrase is now the one.
  auto answer = co_await api.exchange(Method::post, std::move(url), body.view(), 180'000ms, std::move(reads),
                                      /*own_connection=*/true);
  if (!answer) {
    // Only an unreachable server counts as lost; other client errors are reported as they are.
    if (answer.error().kind() == ClientError::Kind::Unreachable) co_return Lost{answer.error().text()};
    co_return std::move(answer).error();
  }
  const HttpResponse& r = *answer;
  // Has to come before the range check below, which would turn a 502 into a definite refusal.
  if (is_gateway_failure(r.status)) co_return Lost{"server returned " + status_text(r.status)};
  if (r.status < 200 || r.status > 299) co_return error_for_status(r, had_token);
  // From here on the status reports success, so a missing, broken or undecodable body means the
  // change was probably made and only the new token is missing. Reporting a plain failure would
  // mislead the user.
  if (r.status == 204) co_return Lost{body_not_decoded().to_string()};
  if (r.body_error) co_return Lost{body_not_received(*r.body_error, Method::post, "/password").to_string()};
  auto session = json::decode_body<api::SessionResponse>(r.body.span());
  if (!session) co_return Lost{body_not_decoded().to_string()};
  co_return std::move(*session);
}

CommandError signed_out_with(ErrorCode code, std::string message) {
  return CommandError::with_code(code, std::move(message));
}

// The lost answer: the old token is probed until `window` has passed. An
// expired token means the change went through; two or more successes in a row
// at the end mean it probably did not; anything else leaves it unknown.
asio::awaitable<Result<void, CommandError>> probe_after_lost_answer(AppState& state, const VerifiedPassphrase& verified,
                                                                    const std::string& description,
                                                                    std::chrono::steady_clock::duration window,
                                                                    std::chrono::steady_clock::duration pause) {
  // At least one probe is made, however short the window. With a window of 10 s, a pause of 2 s
  // and instant replies, probes go out at 0, 2, 4, 6 and 8 s; the next would fall on the deadline,
  // so the loop ends.
  const auto deadline = std::chrono::steady_clock::now() + window;
  int run = 0;
  while (true) {
    auto profile = co_await verified.api_client.me();
    if (profile) {
      ++run;
    } else if (profile.error().kind() == ClientError::Kind::SessionExpired) {
      // The old token is dead, so the local session goes too, unless someone else has signed in
      // meanwhile. Their session is left alone and the caller is told so.
      if (!clear_local_session_of(state, verified.user_id))
        co_return Err(CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
      co_return Err(signed_out_with(
          ErrorCode::changed_but_unconfirmed,
          "Your passphrase was changed, but the confirmation was lost on the way back. Sign in again with the NEW "
          "passphrase. (If someone signed this account out from another device just now, the old one may still "
          "work \u2014 try the new one first.)"));
    } else {
      // Only an unbroken run at the end counts: success, failure, success leaves 1, while failure,
      // success, success leaves 2.
      run = 0;
    }
    if (std::chrono::steady_clock::now() + pause >= deadline) break;
    co_await sleep_for(pause);
  }
  // One late success is too little to go by, as the change might still be in progress on the
  // server.
  if (run < 2) {
    if (!clear_local_session_of(state, verified.user_id))
      co_return Err(CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
    co_return Err(signed_out_with(ErrorCode::changed_but_unknown,
                                  "The server could not be reached, and it is not clear whether the change went "
                                  "through. Keep the new passphrase, sign in again, and try it before the old one."));
  }
  // The old token still works, so the session is not cleared here and the user can simply try
  // again.
  co_return Err(CommandError::with_code(
      ErrorCode::probably_unchanged,
      "The server did not answer (" + description +
          "), and your passphrase still looks unchanged. Keep the new one somewhere safe and try again. If the old "
          "one ever stops working, the change did go through after all and the new one is the right one."));
}

}  // namespace

// Everything that can fail locally comes before the request, so an early error leaves the server's
// copy unchanged. The length check is first because it needs no key derivation.
asio::awaitable<Result<void, CommandError>> change_passphrase_flow(AppState& state, SecretString current,
                                                                   SecretString new_passphrase,
                                                                   std::chrono::steady_clock::duration probe_window,
                                                                   std::chrono::steady_clock::duration probe_pause) {
  if (auto long_enough = check_new_passphrase(new_passphrase); !long_enough)
    co_return Err(std::move(long_enough).error());
  auto verified = co_await verify_current_passphrase(state, std::move(current));
  if (!verified) co_return Err(std::move(verified).error());
  auto new_master = co_await derive_master_key_off_thread(std::move(new_passphrase), verified->email);
  if (!new_master) co_return Err(std::move(new_master).error());
  auto keys = co_await verified->api_client.secret_keys();
  if (!keys) co_return Err(failed_request_of(state, verified->user_id, std::move(keys).error()));
  // Each step needs both master keys: the old one opens the fetched keys, the new one seals them
  // again.
  auto rewrapped = rewrap_owned(*keys, verified->master_key, *new_master);
  if (!rewrapped) co_return Err(std::move(rewrapped).error());

  auto sealed = with_unlocked_vault_stamping_refusals(
      state, [&](const Session& s, const UnlockedVault& v) -> Result<Sealed, CommandError> {
        // Several awaits have passed since the passphrase was verified, so the session may now
        // belong to someone else, whose private key must not be sealed under this passphrase.
        if (auto same = same_user(s, verified->user_id); !same) return Err(std::move(same).error());
        return v.identity.encrypt_private_key(kdf::private_key_encryption_key(*new_master));
      });
  if (!sealed) co_return Err(std::move(sealed).error());

  // The two hashes start empty and stay so for an account that signs in with Google, which only
  // has keys to replace.
  api::PasswordChange change{std::nullopt, std::nullopt, std::move(*sealed), std::move(*rewrapped)};
  if (verified->password_login) {
    change.current_auth_hash = std::move(verified->auth_hash);
    // Bound to the same address as the current hash; the change does not touch the binding.
    change.new_auth_hash = new_master->auth_hash(verified->server_address);
  } else {
    verified->auth_hash.clear();
  }
  // The last step before the request, so none of the failures above leaves the account disarmed.
  if (auto disarmed = disarm(state, verified->user_id); !disarmed) co_return Err(std::move(disarmed).error());

  PasswordAnswer answer = co_await post_password(verified->api_client, change);
  if (auto* lost = std::get_if<Lost>(&answer))
    co_return co_await probe_after_lost_answer(state, *verified, lost->description, probe_window, probe_pause);
  if (auto* refused = std::get_if<ClientError>(&answer))
    co_return Err(failed_request_of(state, verified->user_id, std::move(*refused)));
  api::SessionResponse& renewed = std::get<api::SessionResponse>(answer);
  co_return adopt_accepted_change(state, verified->user_id, [&](Session& s) {
    s.api_client = ApiClient::with_token(verified->api_client, renewed.token.view());
    s.encrypted_private_key = renewed.user.encrypted_private_key;
    // The vault may have been locked while the request was under way; then only the session's own
    // fields are updated.
    if (s.vault) {
      // verify_current_passphrase compares against this key, so leaving the old one would make it
      // refuse the new passphrase.
      s.vault->self_wrap_key = kdf::self_wrap_key(*new_master);
      s.vault->loaded_keys.clear();
    }
    s.device_sealed.reset();
    // unlock opens saved credentials with a key made from the passphrase, so anything saved under
    // the old one no longer fits.
    s.saved_session.reset();
    s.credentials_key.reset();
    s.device_credential_key.reset();
    s.google_email = renewed.user.google_email;
  });
}

}  // namespace zorvic::client
