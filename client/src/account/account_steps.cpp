/*
 * Holds the steps that several account operations share: checking who is signed in, deriving the
 * master key, checking a new passphrase, taking over a renewed session and wording failures. The
 * coroutine here hands its work to a blocking job, and the other functions run straight through.
 * Functions that take a Session work on the caller's reference, so the caller must already have
 * access to it.
 */
#include "zorvic/client/account/account_steps.hpp"

#include "zorvic/client/app/blocking_job.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

Result<void, CommandError> same_user(const Session& session, std::int64_t user_id) {
  if (session.user_id != user_id) return Err(CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
  return Ok();
}

asio::awaitable<Result<MasterKey, CommandError>> derive_master_key_off_thread(SecretString passphrase,
                                                                              std::string email) {
  // The job owns the passphrase and the email, so neither depends on the coroutine's parameters
  // while it runs. It is mutable so that it can clear the passphrase as soon as the key is
  // derived, whether or not that succeeded.
  auto job = [pw = std::move(passphrase), email = std::move(email)]() mutable {
    auto key = MasterKey::derive(pw.view(), email);
    pw.clear();
    return key;
  };
  auto derived = co_await blocking_job(std::move(job));
  // The result has two layers: the outer error means the job itself failed, the inner one that the
  // derivation did.
  if (!derived) co_return Err(CommandError::from_message("key derivation task failed: " + derived.error()));
  if (!*derived) co_return Err(user_facing(derived->error()));
  co_return std::move(**derived);
}

Result<void, CommandError> check_new_passphrase(const SecretString& passphrase) {
  // Length is counted in Unicode scalars and not in bytes: six precomposed "é" take 12 bytes but
  // count as 6.
  if (text::count_scalars(passphrase.view()) < kMinPassphraseChars)
    return Err(user_facing(CryptoError::invalid_input("password must be at least 12 characters")));
  return Ok();
}

AccountFacts account_facts_of(const api::UserProfile& profile) {
  return AccountFacts{profile.email, profile.encrypted_private_key, profile.google_email, profile.id,
                      profile.password_login};
}

Result<std::optional<SavedSession>, CommandError> still_sealed(const Session& session) {
  // An empty optional is a success and means that the session holds a token, so there is nothing
  // left to unseal. Without a token the saved session is returned, and having neither is an error.
  if (session.api_client.has_token()) return std::optional<SavedSession>();
  if (!session.saved_session)
    return Err(
        CommandError::with_code(ErrorCode::unauthorized, "this session can no longer reach the server; sign in again"));
  return std::optional<SavedSession>(*session.saved_session);
}

Result<UserSummary, CommandError> adopt_renewed_session(AppState& state, Session& session, const ApiClient& base,
                                                        const api::SessionResponse& renewed) {
  // The token has to be replaced before the saves below, which store the session as it then
  // stands.
  session.api_client = ApiClient::with_token(base, renewed.token.view());
  session.google_email = renewed.user.google_email;
  // The secret is cleared before the credential is let go. Callers that want biometric sign-in to
  // go on must register the device again afterwards.
  if (session.device_credential) session.device_credential->secret.clear();
  session.device_credential.reset();
  resave_credentials(state, session);
  resave_device_credential(state, session);
  return summary_of(session);
}

CommandError refused_login(ClientError error) {
  if (error.kind() == ClientError::Kind::Unauthenticated)
    return CommandError::with_code(ErrorCode::bad_credentials, "that email and password do not match an account here");
  return CommandError::from_client_error(std::move(error));
}

CommandError unlock_failure(const CryptoError& error, std::string_view text) {
  switch (error.kind()) {
    // Only a failed decryption uses the caller's text, because only there does a wrong passphrase
    // explain the failure. Format errors keep their own wording.
    case CryptoError::Kind::Decrypt: return CommandError::with_code(ErrorCode::locked, std::string(text));
    case CryptoError::Kind::NewerFormat:
    case CryptoError::Kind::UnreadableFormat: return user_facing(error);
    default: return CommandError::with_code(ErrorCode::locked, "could not unlock your keys: " + error.message());
  }
}

std::vector<std::string> superseded_bindings_for(const AppState& state, const ClientError& failure,
                                                 std::string_view address) {
  auto pinned = ServerAddress::parse(state.default_server);
  if (!pinned) return {};
  // The earlier server is offered only when the login was refused as unauthenticated at the
  // current default server. The address is compared with the parsed form, so it must be spelled
  // the way ServerAddress writes it.
  if (failure.kind() != ClientError::Kind::Unauthenticated || pinned->str() != address) return {};
  if (state.earlier_default_server.empty()) return {};
  return {state.earlier_default_server};
}

}  // namespace zorvic::client
