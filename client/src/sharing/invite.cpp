/*
 * Looks up the person to invite and seals a secret's key to their public key. lookup_invitee finds
 * the account by address and fingerprint and reports how its key compares with the pins. invite
 * then takes the key that was confirmed, looks the account up again and repeats the checks before
 * it seals anything. Every server answer is tested for the address and key that were asked for.
 * The signed-in account is checked again after waits, because it may have changed meanwhile.
 */
#include "zorvic/client/sharing/invite.hpp"

#include <utility>
#include <vector>

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/sharing/trust.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

namespace {

// The same account still signed in (no vault condition, no activity stamp).
Result<void, CommandError> still_signed_in_as(AppState& state, std::int64_t user_id) {
  return with_signed_in_session(state, [&](const Session& s) { return same_user(s, user_id); });
}

// The key about to be sealed to against the fingerprint the person typed for
// it. The confirmed key alone is only what the page passed on: a key never
// pinned here is taken only when its fingerprint is the typed one, so that a
// key the server (or a mixed-up page) put in its place is never sealed to.
Result<void, CommandError> check_typed_fingerprint(const KeyStatus& status, const PublicKey& key,
                                                   const std::optional<std::string>& typed) {
  // A typed fingerprint is checked whatever the pin status, so a wrong one fails even for a known
  // key. Blank text counts as not typed.
  if (typed && !text::trim(*typed).empty()) return check_served_key(key, *typed);
  if (status.kind == KeyStatus::Kind::new_)
    return Err(CommandError::with_code(ErrorCode::fingerprint_required, kFingerprintRequired));
  return Ok();
}

}  // namespace

// Both addresses go through substitution_address first, so a difference in spelling that it
// removes does not count as another account.
Result<void, CommandError> check_answered_address(std::string_view asked, const api::PublicUser& answered) {
  if (substitution_address(asked) == substitution_address(answered.email)) return Ok();
  return Err(CommandError::with_code(ErrorCode::untrusted_key, kLookupAnsweredAnother));
}

VaultTask<InviteeLookup> lookup_invitee(AppState& state, std::string email, std::optional<std::string> fingerprint) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  const std::string server = client->base();
  const std::string address = substitution_address(email);

  // The typed fingerprint wins over the pinned one. With neither, the lookup stops here, since the
  // server is never asked for an address alone.
  std::string asked_with;
  if (fingerprint && !text::trim(*fingerprint).empty()) {
    asked_with = std::string(text::trim(*fingerprint));
  } else {
    auto pinned = pinned_fingerprint(state, server, address);
    if (!pinned) co_return Err(std::move(pinned).error());
    if (!*pinned) co_return Err(CommandError::with_code(ErrorCode::fingerprint_required, kFingerprintRequired));
    asked_with = std::move(**pinned);
  }
  // Checked before the request, so a partial fingerprint is reported as such and not as a failed
  // lookup.
  if (identity::normalize_fingerprint(asked_with).size() != kFingerprintHexLength)
    co_return Err(CommandError::with_code(ErrorCode::fingerprint_required, kNotAFullFingerprint));

  auto user = co_await client->lookup_user(address, asked_with);
  if (!user) {
    if (user.error().kind() == ClientError::Kind::NotFound) {
      CommandError failed = CommandError::from_client_error(std::move(user).error());
      // Only the code is replaced, so callers can tell a lookup without a match from other
      // failures; the rest of the error stays.
      failed.code = ErrorCode::lookup_failed;
      co_return Err(std::move(failed));
    }
    co_return Err(CommandError::from_client_error(std::move(user).error()));
  }
  // The address is compared before the key, so an answer for another account is turned away before
  // its key is looked at.
  if (auto same = check_answered_address(address, *user); !same) co_return Err(std::move(same).error());
  auto served = note_substitution(state, address, check_served_key(user->public_key, asked_with));
  if (!served) co_return Err(std::move(served).error());

  auto status = key_status(state, server, user->email, user->public_key);
  if (!status) co_return Err(std::move(status).error());
  auto caught = caught_substituting(state, address);
  if (!caught) co_return Err(std::move(caught).error());
  // The server may spell the address differently from the one asked for, so a miss under the first
  // spelling is tried again under the second.
  if (!*caught) {
    caught = caught_substituting(state, user->email);
    if (!caught) co_return Err(std::move(caught).error());
  }
  co_return InviteeLookup{user->email, user->public_key.fingerprint(), user->public_key, std::move(*status), *caught};
}

// Sends the invitation in a fixed order: look up, check address and key, seal, send, then pin.
// Nothing is sealed or pinned until the checks before it have passed.
VaultTask<void> invite(AppState& state, InviteArgs args) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  const ApiClient client = account->client;
  const std::int64_t user_id = account->user_id;
  const std::string& server = client.base();

  auto confirmed = PublicKey::from_base64(text::trim(args.confirmed_public_key));
  if (!confirmed) co_return Err(user_facing(confirmed.error()));

  auto user = co_await client.lookup_user(args.email, confirmed->fingerprint());
  if (!user) co_return Err(failed_request_of(state, user_id, std::move(user).error()));
  // Comes before note_substitution and the pin checks, so that an answer to one account's request
  // is not applied to another's.
  if (auto same = still_signed_in_as(state, user_id); !same) co_return Err(std::move(same).error());
  if (auto same = check_answered_address(args.email, *user); !same) co_return Err(std::move(same).error());
  auto served = note_substitution(state, args.email, check_confirmed_key(user->public_key, args.confirmed_public_key));
  if (!served) co_return Err(std::move(served).error());
  const PublicKey& key = user->public_key;

  auto status = key_status(state, server, user->email, key);
  if (!status) co_return Err(std::move(status).error());
  if (!retyped_matches(*status, key, args.retyped_fingerprint))
    co_return Err(CommandError::with_code(ErrorCode::retype_outstanding, kInviteRetypeOutstanding));
  if (auto typed = note_substitution(state, args.email, check_typed_fingerprint(*status, key, args.typed_fingerprint));
      !typed)
    co_return Err(std::move(typed).error());

  // Sends at most twice. A Conflict at attempt 0 fetches the secret and its key again and goes
  // round once more; a Conflict at attempt 1, or any other failure at either, ends the task.
  for (int attempt = 0;; ++attempt) {
    // Built anew on each pass, because the key version and the sealed box both come from the key
    // loaded at that moment, and the fetch after a Conflict may have replaced it. The vault must
    // still be open for the same user.
    auto request = with_unlocked_vault_of(
        state, user_id, [&](const Session&, const UnlockedVault& vault) -> Result<api::InviteRequest, CommandError> {
          auto held = loaded_key(vault, args.id);
          if (!held) return Err(std::move(held).error());
          auto box = identity::seal_to(key, (*held)->key.key(), purpose::shared_key());
          if (!box) return Err(user_facing(box.error()));
          return api::InviteRequest{(*held)->key_version, user->email,  key.fingerprint(),
                                    std::move(*box),      args.message, args.share_project};
        });
    if (!request) co_return Err(std::move(request).error());
    auto sent = co_await client.invite(args.id, std::move(*request));
    if (sent) break;
    if (attempt > 0 || sent.error().kind() != ClientError::Kind::Conflict)
      co_return Err(failed_request_of(state, user_id, std::move(sent).error()));
    auto refreshed = co_await fetch_secret_with_key(state, client, user_id, args.id);
    if (!refreshed) co_return Err(std::move(refreshed).error());
  }

  if (auto same = still_signed_in_as(state, user_id); !same) co_return Err(std::move(same).error());
  // Pinned only once the server has taken the invitation, so a failed one leaves the pins as they
  // were. If pinning fails, the task returns an error although the invitation has been sent.
  auto pinned = pin_keys(state, server, {{user->email, key}});
  if (!pinned) co_return Err(std::move(pinned).error());
  record(state, UsageEvent::plain(UsageEvent::Kind::invite_sent));
  co_return Ok();
}

}  // namespace zorvic::client
