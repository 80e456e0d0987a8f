/*
 * Lists, accepts, declines and cancels sharing invitations for the signed-in account. Each task
 * first takes a copy of the API client from the session and then waits on the server without
 * holding a lock. Since the account can change during that wait, accepting, declining and
 * cancelling pass a failed request through failed_request_of, which reports the change instead.
 * Listing and accepting also compare the inviter's key with the pins kept on this device.
 */
#include "zorvic/client/sharing/invitations.hpp"

#include <algorithm>
#include <utility>

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/sharing/trust.hpp"

namespace zorvic::client {

VaultTask<std::vector<ReceivedInvite>> list_invites(AppState& state) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  auto invites = co_await client->list_invites();
  if (!invites) co_return Err(CommandError::from_client_error(std::move(invites).error()));
  std::vector<ReceivedInvite> out;
  out.reserve(invites->size());
  {
    // Locked only after the server has answered, and released before the task returns, so the pins
    // are never held across a co_await.
    auto pins = state.known_keys.lock();
    if (pins.poisoned()) co_return Err(CommandError::from_message(kKeyStoreLockPoisoned));
    for (api::InviteView& v : *invites) {
      ReceivedInvite r{std::move(v), std::nullopt, std::nullopt};
      // An invite without an inviter key keeps both the status and the fingerprint empty.
      if (const auto& key = r.invite.inviter_public_key) {
        r.inviter_key_status = pins->check(client->base(), r.invite.inviter_email, *key);
        r.inviter_fingerprint = key->fingerprint();
      }
      out.push_back(std::move(r));
    }
  }
  co_return out;
}

// Fetches the list again instead of relying on what the caller saw, so the inviter's key is the
// one the server gives now. The key checks come before the accept request, and a failed check ends
// the task without sending it.
VaultTask<void> accept_invite(AppState& state, std::int64_t invite_id, std::optional<std::string> typed_fingerprint) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  const ApiClient client = account->client;
  auto invites = co_await client.list_invites();
  if (!invites) co_return Err(failed_request_of(state, account->user_id, std::move(invites).error()));
  // What the list says is applied to this device's pins only for the account
  // that asked for it.
  auto same = with_signed_in_session(state, [&](const Session& s) { return same_user(s, account->user_id); });
  if (!same) co_return Err(std::move(same).error());

  auto found =
      std::find_if(invites->begin(), invites->end(), [&](const api::InviteView& v) { return v.id == invite_id; });
  if (found != invites->end() && found->inviter_public_key) {
    const PublicKey& key = *found->inviter_public_key;
    auto status = key_status(state, client.base(), found->inviter_email, key);
    if (!status) co_return Err(std::move(status).error());
    if (!retyped_matches(*status, key, typed_fingerprint))
      co_return Err(CommandError::with_code(ErrorCode::retype_outstanding, kAcceptRetypeOutstanding));
    // A changed key that passed the retype check replaces the old pin. This happens before the
    // request, so the new pin stays even if accepting then fails.
    if (status->kind == KeyStatus::Kind::changed) {
      auto pinned = pin_keys(state, client.base(), {{found->inviter_email, key}});
      if (!pinned) co_return Err(std::move(pinned).error());
    }
  }
  auto accepted = co_await client.accept_invite(invite_id);
  if (!accepted) co_return Err(failed_request_of(state, account->user_id, std::move(accepted).error()));
  // Reached only once the server has accepted, so failed attempts are not counted.
  record(state, UsageEvent::plain(UsageEvent::Kind::invite_accepted));
  co_return Ok();
}

VaultTask<void> decline_invite(AppState& state, std::int64_t invite_id) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto declined = co_await account->client.decline_invite(invite_id);
  if (!declined) co_return Err(failed_request_of(state, account->user_id, std::move(declined).error()));
  co_return Ok();
}

VaultTask<void> cancel_invite(AppState& state, std::int64_t id, std::int64_t invite_id) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto cancelled = co_await account->client.cancel_invite(id, invite_id);
  if (!cancelled) co_return Err(failed_request_of(state, account->user_id, std::move(cancelled).error()));
  co_return Ok();
}

}  // namespace zorvic::client
