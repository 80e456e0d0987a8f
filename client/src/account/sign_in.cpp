/*
 * Signs accounts in and out, registers them and unlocks vaults with a passphrase. Login and
 * registration probe the server, derive the master key off the thread, exchange a hash of it for a
 * token and install the session. Unlocking needs no server: opening the sealed private key proves
 * the passphrase, and a saved session's credentials are opened after it. State is copied out
 * before each wait, and unlocking checks the user again before it writes.
 */
#include "zorvic/client/account/sign_in.hpp"

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/client/net/probe.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

ApiClientOptions options_of(const AppState& state) { return ApiClientOptions{state.clock}; }

// POST /login with the hash of `master` for `bound_to`.
asio::awaitable<ApiResult<api::SessionResponse>> post_login(const ApiClient& api, const std::string& email,
                                                            const MasterKey& master, std::string_view bound_to) {
  api::LoginRequest request{email, master.auth_hash(bound_to)};
  co_return co_await api.login(std::move(request));
}

// Moves an account that signed in with the hash of an earlier address to the
// current one; the outcome is only logged.
asio::awaitable<void> rebind(const ApiClient& api, SecretString old_hash, const MasterKey& master,
                             std::string address) {
  // The old hash matches the binding the server still has, and the new one replaces it. Both come
  // from the same master key, so the password stays as it is.
  api::ServerAddressChange change{std::move(old_hash), master.auth_hash(address)};
  auto moved = co_await api.change_server_address(std::move(change));
  if (moved) {
    ZLOG_INFO("zorvic_client", "account rebound to the current server address", {{"server", address}});
  } else {
    ZLOG_WARN("zorvic_client", "could not rebind the account to the current server address",
              {{"error", moved.error().to_string()}});
  }
}

}  // namespace

// Tries the current address first and earlier ones only if that is refused. A session is installed
// only after the private key has been opened, so an accepted login alone is not enough.
asio::awaitable<Result<UserSummary, CommandError>> login(AppState& state, std::string server_url, std::string email,
                                                         SecretString password) {
  auto address = sign_in_address(state, server_url);
  if (!address) co_return Err(std::move(address).error());
  auto probed = co_await probe_server(*address, options_of(state));
  if (!probed) co_return Err(std::move(probed).error());
  const ApiClient api = std::move(*probed);
  auto master = co_await derive_master_key_off_thread(std::move(password), email);
  if (!master) co_return Err(std::move(master).error());

  auto answer = co_await post_login(api, email, *master, *address);
  // Set only when an earlier address was accepted, which is also the sign that the account needs
  // rebinding.
  std::optional<SecretString> old_hash;
  if (!answer) {
    // Suppose A and B are the earlier addresses: if A is refused as unauthenticated and B
    // succeeds, answer holds B's session and old_hash the hash for B.
    for (const std::string& earlier_text : superseded_bindings_for(state, answer.error(), *address)) {
      auto earlier = ServerAddress::parse(earlier_text);
      if (!earlier) continue;
      SecretString hash = master->auth_hash(earlier->str());
      // The request gets its own copy of the hash, because the original is needed for the rebind
      // if this attempt succeeds.
      api::LoginRequest request{email, hash};
      auto retry = co_await api.login(std::move(request));
      if (retry) {
        old_hash = std::move(hash);
        answer = std::move(retry);
        break;
      }
      // The hash does not fit this address either, so the next is tried. If none fits, the error
      // from the current address is the one reported.
      if (retry.error().kind() == ClientError::Kind::Unauthenticated) continue;
      // Any other failure says nothing about the binding. It replaces the first error and ends the
      // search.
      answer = std::move(retry);
      break;
    }
  }
  if (!answer) co_return Err(refused_login(std::move(answer).error()));

  ApiClient client = ApiClient::with_token(api, answer->token.view());
  // Needs the token from the login just made. A failure does not stop the sign-in; the account
  // merely stays bound to the earlier address.
  if (old_hash) co_await rebind(client, std::move(*old_hash), *master, *address);

  auto identity =
      Identity::decrypt_private_key(kdf::private_key_encryption_key(*master), answer->user.encrypted_private_key);
  if (!identity) co_return Err(unlock_failure(identity.error(), "that password does not unlock this vault"));
  auto summary = install_session(state, std::move(client), account_facts_of(answer->user), std::move(*identity),
                                 kdf::self_wrap_key(*master));
  if (summary) record(state, UsageEvent::signed_in(SignInMethod::password));
  co_return summary;
}

// Gives a reopened session its token and the facts stored with it. The device part is optional;
// without it the session's device fields stay as they were.
void install_credentials(Session& session, const Key32& saved_session_key, Credentials credentials,
                         std::optional<DevicePart> device) {
  // The first to finish wins: if two unlocks overlap, the later one must not replace a token
  // already in use.
  if (session.api_client.has_token()) return;  // everything given is wiped as it goes
  session.api_client = ApiClient::with_token(session.api_client, credentials.token.view());
  session.password_login = credentials.password_login;
  session.google_email = std::move(credentials.google_email);
  session.credentials_key = saved_session_key;
  if (device) {
    session.device_credential_key = device->key;
    // The old secret is cleared before its holder is overwritten.
    if (session.device_credential) session.device_credential->secret.clear();
    session.device_credential = std::move(device->credential);
  }
}

asio::awaitable<Result<UserSummary, CommandError>> unlock(AppState& state, SecretString password) {
  struct Material {
    std::string email;
    Sealed private_key;
    std::int64_t user_id = 0;
    std::optional<SavedSession> saved;
  };
  // Takes copies, since the derivation below runs without access to the session.
  auto material = with_signed_in_session(state, [](const Session& s) -> Result<Material, CommandError> {
    auto reopen = still_sealed(s);
    if (!reopen) return Err(std::move(reopen).error());
    return Material{s.email, s.encrypted_private_key, s.user_id, std::move(*reopen)};
  });
  if (!material) co_return Err(std::move(material).error());

  auto master = co_await derive_master_key_off_thread(std::move(password), material->email);
  if (!master) co_return Err(std::move(master).error());
  // This is the passphrase check: a key from the wrong passphrase does not open the private key.
  auto identity = Identity::decrypt_private_key(kdf::private_key_encryption_key(*master), material->private_key);
  if (!identity) {
    ++state.unlocks_refused;
    co_return Err(unlock_failure(identity.error(),
                                 material->saved ? "that passphrase does not unlock this vault. If you changed it on "
                                                   "another device, sign out here and sign in with the new one"
                                                 : "that passphrase does not unlock this vault"));
  }
  const Key32 self_wrap = kdf::self_wrap_key(*master);
  // Stays empty when there is no saved session to reopen. Everything that can be refused is opened
  // before the session is changed, so a refusal leaves it as it was.
  std::optional<std::pair<Credentials, Key32>> reopened;
  if (material->saved) {
    auto opened = saved_session::open_credentials(*material->saved, self_wrap, material->saved->key_by_passphrase,
                                                  purpose::saved_session_key(material->user_id));
    if (!opened) {
      ++state.unlocks_refused;
      co_return Err(unlock_failure(opened.error(), "that passphrase does not reopen this session; sign in again"));
    }
    reopened = std::move(*opened);
  }

  auto summary = with_signed_in_session(state, [&](Session& s) -> Result<UserSummary, CommandError> {
    // Another account may have signed in during the derivation, and this identity must not end up
    // in its session.
    if (auto same = same_user(s, material->user_id); !same) return Err(std::move(same).error());
    // Skipped if there was nothing to reopen, in which case the session keeps the client it has.
    if (reopened) install_credentials(s, reopened->second, std::move(reopened->first), std::nullopt);
    s.fingerprint = identity->public_key().fingerprint();
    s.vault.reset();
    s.vault.emplace(UnlockedVault{nullptr, {}, std::move(*identity), self_wrap});
    ++state.vaults_opened;
    return summary_of(s);
  });
  if (summary) {
    stamp_activity(state);
    record(state, UsageEvent::unlocked(UnlockMethod::passphrase));
  }
  co_return summary;
}

// The server is told first, because that needs the token which clearing the local session
// discards. Whatever it answers, the local session and any pending Google sign-in are cleared.
asio::awaitable<void> logout(AppState& state) {
  auto api = with_signed_in_session(state, [](const Session& s) { return s.api_client; });
  if (api) {
    // A saved session gets its token only when unlocked, so before that there is nothing to end
    // the server session with.
    if (api->has_token()) {
      auto ended = co_await api->logout();
      if (!ended)
        ZLOG_WARN("zorvic_client", "server-side logout failed; dropping local session anyway",
                  {{"error", ended.error().to_string()}});
    } else {
      ZLOG_INFO("zorvic_client",
                "signed out of a saved session that was never unlocked; its server session will expire");
    }
  }
  clear_local_session(state);
  clear_pending_google(state);
}

// The address and passphrase length are checked before the first network call. The key pair is
// made here, and the request carries its private half only in sealed form.
asio::awaitable<Result<UserSummary, CommandError>> register_account(AppState& state, std::string server_url,
                                                                    std::string email, SecretString password,
                                                                    std::optional<SecretString> registration_token) {
  auto address = sign_in_address(state, server_url);
  if (!address) co_return Err(std::move(address).error());
  if (auto long_enough = check_new_passphrase(password); !long_enough) co_return Err(std::move(long_enough).error());
  auto probed = co_await probe_server(*address, options_of(state));
  if (!probed) co_return Err(std::move(probed).error());
  const ApiClient api = std::move(*probed);
  auto master = co_await derive_master_key_off_thread(std::move(password), email);
  if (!master) co_return Err(std::move(master).error());

  Identity identity = Identity::generate();
  api::RegisterRequest body{email, master->auth_hash(*address), identity.public_key(),
                            identity.encrypt_private_key(kdf::private_key_encryption_key(*master)), std::nullopt};
  // A token of nothing but spaces counts as not given, so the field stays empty.
  if (registration_token && !text::trim(registration_token->view()).empty())
    body.registration_token = std::move(*registration_token);
  auto answer = co_await api.register_account(std::move(body));
  if (!answer) {
    ClientError e = std::move(answer).error();
    // Given its own code so that a refused registration can be told apart from other failures.
    if (e.kind() == ClientError::Kind::Forbidden)
      co_return Err(CommandError{ErrorCode::registration_refused, e.to_string(), std::nullopt, true});
    co_return Err(CommandError::from_client_error(std::move(e)));
  }
  // The identity is moved only now, after the request has taken its public key and sealed private
  // key.
  auto summary = install_session(state, ApiClient::with_token(api, answer->token.view()),
                                 account_facts_of(answer->user), std::move(identity), kdf::self_wrap_key(*master));
  if (summary) record(state, UsageEvent::account_created(SignInMethod::password));
  co_return summary;
}

// Probes the address every time, even if the current session already uses it.
asio::awaitable<Result<api::Capabilities, CommandError>> server_capabilities(AppState& state, std::string server_url) {
  auto address = sign_in_address(state, server_url);
  if (!address) co_return Err(std::move(address).error());
  auto probed = co_await probe_server(*address, options_of(state));
  if (!probed) co_return Err(std::move(probed).error());
  const ApiClient api = std::move(*probed);
  auto offered = co_await api.capabilities();
  if (!offered) co_return Err(CommandError::from_client_error(std::move(offered).error()));
  co_return std::move(*offered);
}

asio::awaitable<Result<api::Capabilities, CommandError>> capabilities(AppState& state, std::string server_url) {
  auto address = sign_in_address(state, server_url);
  if (!address) co_return Err(std::move(address).error());
  // Reuses the session's client when there is one for this address and probes only otherwise,
  // which is the difference from server_capabilities.
  std::optional<ApiClient> api = session_api_for(state, *address);
  if (!api) {
    auto probed = co_await probe_server(*address, options_of(state));
    if (!probed) co_return Err(std::move(probed).error());
    api.emplace(std::move(*probed));
  }
  auto offered = co_await api->capabilities();
  if (!offered) co_return Err(CommandError::from_client_error(std::move(offered).error()));
  co_return std::move(*offered);
}

}  // namespace zorvic::client
