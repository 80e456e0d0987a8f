/*
 * Runs sign-in, sign-up, linking and unlinking with a Google account. google_sign_in goes through
 * the browser and parks the server's answer as the pending sign-in; google_unlock or
 * google_create_account then finishes it with a passphrase, depending on whether the account
 * exists. Both read the pending email, derive the key without holding the lock, and check under
 * the lock that the same sign-in is still pending. Linking and unlinking work on a session that is
 * already unlocked and verify the current passphrase first. The refusal functions turn client
 * errors into wording that fits each request.
 */
#include "zorvic/client/account/google.hpp"

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/devices.hpp"
#include "zorvic/client/account/google_browser.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/client/net/probe.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

CommandError oauth_error(std::string message) { return CommandError::with_code(ErrorCode::oauth, std::move(message)); }

constexpr const char* kNoGoogleHere = "this server does not offer sign in with Google";
constexpr const char* kPassphraseNotAccepted =
    "the server did not accept that passphrase. If you changed it on another device, sign out here and sign in "
    "with the new one.";

// The session's passphrase flag (an unlocked-vault step).
Result<bool, CommandError> password_login_of(AppState& state) {
  // Read in a vault step of its own, so linking and unlinking fail here on a locked vault before
  // they send a request.
  return with_unlocked_vault_stamping_refusals(state,
                                               [](const Session& s, const UnlockedVault&) { return s.password_login; });
}

}  // namespace

CommandError google_sign_in_refused(ClientError error) {
  // At this point a conflict means that the address belongs to an account with a passphrase, so
  // the text leads to linking. Other errors pass through unchanged.
  if (error.kind() == ClientError::Kind::Conflict)
    return CommandError::with_code(ErrorCode::conflict,
                                   "an account already exists for that Google address, and it signs in with a "
                                   "passphrase. Sign in with your email and passphrase, then link Google from the "
                                   "account menu.");
  return CommandError::from_client_error(std::move(error));
}

CommandError google_registration_refused(ClientError error) {
  // The sign-in had found no account for this address, so a conflict now means that one was made
  // in between. Starting again leads to the unlock path.
  if (error.kind() == ClientError::Kind::Conflict)
    return CommandError::with_code(ErrorCode::conflict,
                                   "no account was created: one already exists for that Google address, made since "
                                   "this sign-in began. Start the sign-in again.");
  // The server's reason for refusing is kept as it is, and the last field marks the text as
  // quoting the server.
  if (error.kind() == ClientError::Kind::Forbidden)
    return CommandError{ErrorCode::registration_refused, error.to_string(), std::nullopt, true};
  return CommandError::from_client_error(std::move(error));
}

CommandError google_link_refused(ClientError error) {
  if (error.kind() == ClientError::Kind::Conflict)
    return CommandError::with_code(ErrorCode::conflict,
                                   "nothing was linked. Either:\n"
                                   "\u2022 that Google account already signs in to another zorvic account, or\n"
                                   "\u2022 this account already has a Google account linked.\n"
                                   "\n"
                                   "Remove the existing link first, or choose a different Google account.");
  // The link request carries the passphrase hash, so the remaining errors get the same reading as
  // a rejected passphrase.
  return passphrase_rejected(std::move(error));
}

CommandError passphrase_rejected(ClientError error) {
  // On a request that carries the passphrase hash, this kind is reported as a passphrase that was
  // not accepted, so the user is told what to do about it and not merely that a session ended.
  if (error.kind() == ClientError::Kind::SessionExpired)
    return CommandError::with_code(ErrorCode::locked, kPassphraseNotAccepted);
  return CommandError::from_client_error(std::move(error));
}

asio::awaitable<Result<GoogleStage, CommandError>> google_sign_in(AppState& state, std::string server_url) {
  auto address = sign_in_address(state, server_url);
  if (!address) co_return Err(std::move(address).error());
  const ApiClientOptions options{state.clock};
  auto probed = co_await probe_server(*address, options);
  if (!probed) co_return Err(std::move(probed).error());
  const ApiClient api = std::move(*probed);
  auto offered = co_await api.capabilities();
  if (!offered) co_return Err(CommandError::from_client_error(std::move(offered).error()));
  if (!offered->google_sign_in) co_return Err(oauth_error(kNoGoogleHere));
  // An earlier pending sign-in is dropped only after this server has said that it offers Google.
  // Until then a failure, such as a failed probe, leaves the earlier one usable.
  clear_pending_google(state);

  auto auth = co_await authorize_with_google(state, api, api::OAuthPurpose::sign_in);
  if (!auth) co_return Err(std::move(auth).error());
  api::OAuthCallbackRequest callback{auth->state, std::move(auth->app_secret), std::move(auth->code)};
  // The exchange uses the client that came back with the authorization and not the one from before
  // the browser trip. The later stages keep that client too.
  auto answer = co_await auth->api.oauth_callback(std::move(callback));
  if (!answer) co_return Err(google_sign_in_refused(std::move(answer).error()));

  std::shared_ptr<PendingGoogleSignIn> pending;
  GoogleStage stage;
  // A session in the answer means that the account exists and only its vault has to be unlocked.
  // Otherwise the server wants a registration and has sent a ticket for it.
  if (api::SessionResponse* signed_in = std::get_if<api::SessionResponse>(&answer->value)) {
    // The email and the token must be read before the move below empties the response.
    stage.value = GoogleUnlock{signed_in->user.email};
    ApiClient with_token = ApiClient::with_token(auth->api, signed_in->token.view());
    pending = std::make_shared<PendingGoogleSignIn>(
        PendingGoogleSignIn{PendingSignedIn{std::move(with_token), std::move(*signed_in)}});
  } else {
    auto& required = std::get<api::RegistrationRequired>(answer->value);
    stage.value = GoogleCreateAccount{required.email, offered->registration_token_required};
    // The ticket is moved because only the pending sign-up needs it, while the email is copied
    // since the stage shown to the user holds it as well.
    pending = std::make_shared<PendingGoogleSignIn>(
        PendingGoogleSignIn{PendingRegistration{auth->api, std::move(required.ticket), required.email}});
  }
  {
    // The pending sign-in is stored only once it is complete, so a failure on the way leaves
    // nothing half-built. The inner scope releases the lock before the stage is returned.
    auto guard = pending_lock(state);
    if (!guard) co_return Err(std::move(guard).error());
    **guard = std::move(pending);
  }
  co_return stage;
}

asio::awaitable<Result<UserSummary, CommandError>> google_unlock(AppState& state, SecretString passphrase) {
  // The email goes into the key derivation, so it is read first and compared again afterwards.
  auto email = pending_google_email(state);
  if (!email) co_return Err(std::move(email).error());
  auto master = co_await derive_master_key_off_thread(std::move(passphrase), *email);
  if (!master) co_return Err(std::move(master).error());

  // Carries what is needed out of the locked scope, so that the pending sign-in can be cleared and
  // the session installed without holding the lock.
  struct Opened {
    ApiClient api;
    AccountFacts facts;
    Identity identity;
  };
  std::optional<Opened> opened;
  {
    auto guard = pending_lock(state);
    if (!guard) co_return Err(std::move(guard).error());
    const std::shared_ptr<PendingGoogleSignIn>& pending = **guard;
    // No pending sign-in and one waiting for registration both give null here, and both are
    // reported as not in progress.
    const PendingSignedIn* signed_in = pending ? std::get_if<PendingSignedIn>(&pending->stage) : nullptr;
    if (!signed_in) co_return Err(oauth_error(kSignInNotInProgress));
    // Another sign-in may have taken the place of this one during the derivation. The key was made
    // with the earlier email and must not be tried on the new one.
    if (auto same = still_the_same_sign_in(*pending, *email); !same) co_return Err(std::move(same).error());
    auto identity = Identity::decrypt_private_key(kdf::private_key_encryption_key(*master),
                                                  signed_in->session.user.encrypted_private_key);
    // A wrong passphrase shows up here, when the private key does not decrypt. The pending sign-in
    // is still stored, so the user can try again without another trip to the browser.
    if (!identity) co_return Err(unlock_failure(identity.error(), "that passphrase does not unlock this vault"));
    opened.emplace(Opened{signed_in->api, account_facts_of(signed_in->session.user), std::move(*identity)});
  }
  // From here on the pending sign-in is used up, even if installing the session fails. The API
  // client, facts and identity were taken out above, so nothing below depends on it.
  clear_pending_google(state);
  auto summary = install_session(state, std::move(opened->api), std::move(opened->facts), std::move(opened->identity),
                                 kdf::self_wrap_key(*master));
  // Usage is recorded only for a session that was really installed.
  if (summary) record(state, UsageEvent::signed_in(SignInMethod::google));
  co_return summary;
}

asio::awaitable<Result<UserSummary, CommandError>> google_create_account(
    AppState& state, SecretString passphrase, std::optional<SecretString> registration_token) {
  // Checked before the derivation, so that a passphrase that is too short costs neither that work
  // nor a request.
  if (auto long_enough = check_new_passphrase(passphrase); !long_enough) co_return Err(std::move(long_enough).error());
  auto email = pending_google_email(state);
  if (!email) co_return Err(std::move(email).error());
  auto master = co_await derive_master_key_off_thread(std::move(passphrase), *email);
  if (!master) co_return Err(std::move(master).error());

  std::optional<ApiClient> api;
  SecretString ticket;
  {
    auto guard = pending_lock(state);
    if (!guard) co_return Err(std::move(guard).error());
    const std::shared_ptr<PendingGoogleSignIn>& pending = **guard;
    // Only the registration stage will do. A pending sign-in to an existing account is refused in
    // the same way as none at all.
    const PendingRegistration* required = pending ? std::get_if<PendingRegistration>(&pending->stage) : nullptr;
    if (!required) co_return Err(oauth_error("that sign-up is no longer in progress; start it again"));
    if (auto same = still_the_same_sign_in(*pending, *email); !same) co_return Err(std::move(same).error());
    api.emplace(required->api);
    // Copied and not moved, so the pending sign-up stays whole if the server refuses the
    // registration and the user tries again.
    ticket = required->ticket;
  }

  // Each attempt makes a new key pair. The server gets the public key and the private key
  // encrypted under the passphrase's master key, while the usable identity stays here for
  // install_session.
  Identity identity = Identity::generate();
  api::OAuthRegisterRequest body{std::move(ticket), identity.public_key(),
                                 identity.encrypt_private_key(kdf::private_key_encryption_key(*master)), std::nullopt};
  // A blank registration token counts as none: three spaces trim to nothing and the field stays
  // empty. The trimming serves only this test, and any other token is moved in as given.
  if (registration_token && !text::trim(registration_token->view()).empty())
    body.registration_token = std::move(*registration_token);
  auto answer = co_await api->oauth_register(std::move(body));
  if (!answer) co_return Err(google_registration_refused(std::move(answer).error()));
  // Cleared only after the server has created the account, since the errors above leave the
  // sign-up open for another attempt.
  clear_pending_google(state);
  auto summary = install_session(state, ApiClient::with_token(*api, answer->token.view()),
                                 account_facts_of(answer->user), std::move(identity), kdf::self_wrap_key(*master));
  if (summary) record(state, UsageEvent::account_created(SignInMethod::google));
  co_return summary;
}

asio::awaitable<Result<UserSummary, CommandError>> google_link(AppState& state, SecretString current) {
  auto password_login = password_login_of(state);
  if (!password_login) co_return Err(std::move(password_login).error());
  // Linking needs the passphrase as proof, so an account without passphrase sign-in is turned away
  // before anything is sent.
  if (!*password_login) co_return Err(oauth_error("this account already signs in with Google"));
  {
    // This client serves only to ask whether the server offers Google. The requests below use the
    // one that comes with the verified passphrase.
    auto account = account_api(state);
    if (!account) co_return Err(std::move(account).error());
    auto offered = co_await account->client.capabilities();
    if (!offered) co_return Err(failed_request_of(state, account->user_id, std::move(offered).error()));
    if (!offered->google_sign_in) co_return Err(oauth_error(kNoGoogleHere));
  }
  // The passphrase is verified before the browser opens, so a wrong one is reported without
  // sending the user to Google. The result also supplies the user id that the later steps check
  // against.
  auto verified = co_await verify_current_passphrase(state, std::move(current));
  if (!verified) co_return Err(std::move(verified).error());
  auto auth = co_await authorize_with_google(state, verified->api_client, api::OAuthPurpose::link);
  if (!auth) co_return Err(failed_request_of(state, verified->user_id, std::move(auth).error()));
  api::OAuthLinkRequest link{auth->state, std::move(auth->app_secret), std::move(auth->code),
                             std::move(verified->auth_hash)};
  auto linked = co_await auth->api.oauth_link(std::move(link));
  if (!linked)
    co_return Err(failed_request_of(state, verified->user_id, google_link_refused(std::move(linked).error())));
  // Unlike unlinking, linking brings no new token: only the Google address changes and is saved,
  // and the device credential stays.
  auto summary = adopt_accepted_change(state, verified->user_id, [&](Session& s) {
    s.google_email = linked->google_email;
    resave_credentials(state, s);
    return summary_of(s);
  });
  // The server has already made the link, so a vault that locked during the wait gets its own
  // text. A plain "locked" would suggest that nothing had happened.
  if (!summary && summary.error().code == ErrorCode::vault_locked)
    co_return Err(CommandError::with_code(ErrorCode::vault_locked, kLinkedWhileLocked));
  co_return summary;
}

asio::awaitable<Result<UserSummary, CommandError>> google_unlink(AppState& state, SecretString current) {
  auto password_login = password_login_of(state);
  if (!password_login) co_return Err(std::move(password_login).error());
  // Without a passphrase sign-in the Google link is the only way into the account, so it may not
  // be removed.
  if (!*password_login)
    co_return Err(
        oauth_error("this account signs in with Google only; removing the link would leave no way to sign in"));
  auto verified = co_await verify_current_passphrase(state, std::move(current));
  if (!verified) co_return Err(std::move(verified).error());
  api::OAuthUnlinkRequest unlink{std::move(verified->auth_hash)};
  auto renewed = co_await verified->api_client.oauth_unlink(std::move(unlink));
  if (!renewed)
    co_return Err(failed_request_of(state, verified->user_id, passphrase_rejected(std::move(renewed).error())));
  auto summary = adopt_accepted_change(state, verified->user_id, [&](Session& s) {
    // Unlinking answers with a renewed session, so the token is replaced and the device credential
    // dropped.
    return adopt_renewed_session(state, s, verified->api_client, *renewed);
  });
  // As with linking, the change already stands on the server although the local session could not
  // take it over.
  if (!summary && summary.error().code == ErrorCode::vault_locked)
    co_return Err(CommandError::with_code(ErrorCode::vault_locked, kUnlinkedWhileLocked));
  if (!summary) co_return summary;
  // Replaces the credential that was just dropped. It runs only after the renewed session was
  // adopted, because it registers with that session's client.
  co_await ensure_device_registered(state, verified->user_id);
  co_return summary;
}

}  // namespace zorvic::client
