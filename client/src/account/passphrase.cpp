/*
 * Proves that a typed passphrase belongs to the unlocked account, and uses that proof to move a
 * password account to a new server address. The check is local: the key derived from the
 * passphrase is compared with the one in the open vault. The result carries the master key and
 * account facts, so a caller can go on without deriving or reading the session again.
 */
#include "zorvic/client/account/passphrase.hpp"

#include <tuple>

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"

namespace zorvic::client {

asio::awaitable<Result<VerifiedPassphrase, CommandError>> verify_current_passphrase(AppState& state,
                                                                                    SecretString current) {
  struct Account {
    std::string email;
    ApiClient api;
    std::int64_t user_id;
    bool password_login;
  };
  // Copied out because the session may change while the derivation runs.
  auto account = with_unlocked_vault_stamping_refusals(state, [](const Session& s, const UnlockedVault&) {
    return Account{s.email, s.api_client, s.user_id, s.password_login};
  });
  if (!account) co_return Err(std::move(account).error());
  auto address = normalize_server_url(account->api.base());
  if (!address) co_return Err(std::move(address).error());
  auto master = co_await derive_master_key_off_thread(std::move(current), account->email);
  if (!master) co_return Err(std::move(master).error());

  // Another account signed in during the derivation is no verdict on the
  // passphrase: it says so, as every step that waited does.
  auto matches = with_unlocked_vault_stamping_refusals(
      state, [&](const Session& s, const UnlockedVault& v) -> Result<bool, CommandError> {
        // Must precede the comparison, or another user's vault would make a correct passphrase
        // look wrong.
        if (auto same = same_user(s, account->user_id); !same) return Err(std::move(same).error());
        const Key32 typed = kdf::self_wrap_key(*master);
        return typed.equals(v.self_wrap_key);
      });
  if (!matches) co_return Err(std::move(matches).error());
  if (!*matches) co_return Err(CommandError::with_code(ErrorCode::locked, kNotCurrentPassphrase));
  SecretString hash = master->auth_hash(*address);
  co_return VerifiedPassphrase{std::move(account->api), std::move(*address), std::move(account->email), std::move(hash),
                               account->user_id,        std::move(*master),  account->password_login};
}

asio::awaitable<Result<void, CommandError>> change_server_address(AppState& state, SecretString current,
                                                                  std::string new_server_url) {
  // Checked first, so an unusable address fails before any key is derived.
  auto address = sign_in_address(state, new_server_url);
  if (!address) co_return Err(std::move(address).error());
  auto verified = co_await verify_current_passphrase(state, std::move(current));
  if (!verified) co_return Err(std::move(verified).error());
  if (!verified->password_login)
    co_return Err(CommandError::with_code(
        ErrorCode::invalid, "this account signs in with Google, so no passphrase is bound to this server's address"));
  if (*address == verified->server_address)
    co_return Err(CommandError::with_code(ErrorCode::invalid, "this account already signs in at that address"));
  // Both hashes come from the same master key and differ only in the address they are bound to:
  // the first matches the current binding, the second is for the new one.
  api::ServerAddressChange change{std::move(verified->auth_hash), verified->master_key.auth_hash(*address)};
  auto moved = co_await verified->api_client.change_server_address(std::move(change));
  if (!moved) co_return Err(failed_request_of(state, verified->user_id, std::move(moved).error()));
  co_return Ok();
}

}  // namespace zorvic::client
