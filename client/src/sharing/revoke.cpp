/*
 * Takes a member's access to a secret away by putting the secret under a fresh key that the
 * remaining members receive and the removed one does not. revoke_access fetches the secret and its
 * access list, plan_rewrap decides which public keys may get the fresh key, and rotate_key builds
 * the request body with the unlocked vault. If a remaining member's key is neither known nor
 * confirmed, nothing is sent: the caller gets those members back and calls again with
 * confirmations. Once the server has accepted, the keys sealed to are pinned and the fresh key is
 * held in place of the old one.
 */
#include "zorvic/client/sharing/revoke.hpp"

#include <optional>
#include <utility>

#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/sharing/trust.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

namespace {

using SealList = std::vector<std::pair<std::int64_t, PublicKey>>;

// A confirmation counts only for the same user and the exact base64 key served now, so one given
// for an earlier key does not carry over. If the status is changed, the typed fingerprint must
// match as well; for other statuses the confirmation alone is enough.
bool approved(const api::Member& m, const KeyStatus& status, std::string_view b64,
              const std::vector<ConfirmedKey>& confirmed) {
  for (const ConfirmedKey& c : confirmed) {
    if (c.user_id != m.user_id || c.public_key != b64) continue;
    if (status.kind != KeyStatus::Kind::changed) return true;
    if (c.typed_fingerprint && fingerprints_match(m.public_key.fingerprint(), *c.typed_fingerprint)) return true;
  }
  return false;
}

// The request body of one attempt and the fresh key it seals.
struct Rotation {
  api::AccessRevocation body;
  SecretKey fresh;
};

// Opens the payload with the secret's current key and seals it, and the
// fresh key for each member to seal to and for the owner, under a fresh key.
Result<Rotation, CommandError> rotate_key(const UnlockedVault& vault, std::int64_t owner_id,
                                          const api::SecretView& view, const SealList& seal_to) {
  auto payload = decrypt_view(vault, view);
  if (!payload) return Err(std::move(payload).error());
  SecretKey fresh = SecretKey::generate();
  api::AccessRevocation body;
  // The version this rotation was built from. When the server answers Conflict, revoke_access
  // fetches a newer view and builds the whole body again.
  body.key_version = view.key_version;
  // One slot more than there are members, for the owner's copy: three members give four wrapped
  // keys.
  body.wrapped_keys.reserve(seal_to.size() + 1);
  for (const auto& [member, key] : seal_to) {
    auto box = identity::seal_to(key, fresh.key(), purpose::shared_key());
    if (!box) return Err(user_facing(box.error()));
    body.wrapped_keys.push_back(api::WrappedKeyFor{member, api::WrappedKey::shared_copy(std::move(*box))});
  }
  // The owner's copy is encrypted under the vault's self_wrap_key, not sealed to a public key, so
  // an empty seal_to still gives a body the owner can open.
  body.wrapped_keys.push_back(api::WrappedKeyFor{
      owner_id, api::WrappedKey::owner_copy(aead::encrypt(vault.self_wrap_key, fresh.key(), purpose::owner_copy()))});
  auto sealed = fresh.encrypt(view.name, *payload);
  if (!sealed) return Err(user_facing(sealed.error()));
  body.payload = std::move(*sealed);
  return Rotation{std::move(body), std::move(fresh)};
}

}  // namespace

// The plan is either a complete seal list or the members to confirm, not a mix: one unconfirmed
// member among five discards the four that could be sealed to. The revoked member is skipped
// before the key check, so a changed key of theirs cannot hold up the revocation.
RewrapPlan plan_rewrap(const KnownKeys& pins, std::string_view server, const std::vector<api::Member>& members,
                       std::int64_t revoked, const std::vector<ConfirmedKey>& confirmed) {
  SealList seal;
  std::vector<UnconfirmedMember> unconfirmed;
  for (const api::Member& m : members) {
    if (m.user_id == revoked) continue;
    KeyStatus status = pins.check(server, m.email, m.public_key);
    if (status.kind == KeyStatus::Kind::known || approved(m, status, m.public_key.to_base64(), confirmed)) {
      seal.emplace_back(m.user_id, m.public_key);
    } else {
      unconfirmed.push_back(
          UnconfirmedMember{m.user_id, m.email, m.public_key.fingerprint(), m.public_key, std::move(status)});
    }
  }
  if (!unconfirmed.empty()) return RewrapPlan{std::move(unconfirmed)};
  return RewrapPlan{std::move(seal)};
}

VaultTask<RevokeOutcome> revoke_access(AppState& state, std::int64_t id, std::int64_t user_id,
                                       std::vector<ConfirmedKey> confirmed) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  const ApiClient client = account->client;
  const std::int64_t owner_id = account->user_id;

  std::optional<api::RevokeAccessResponse> response;
  std::optional<Rotation> rotation;
  std::vector<api::Member> sealed_to;
  // Two attempts at most. A Conflict on attempt 0 loops to fetch the view and the access list
  // anew; a Conflict on attempt 1, or another kind of failure on either, is returned.
  for (int attempt = 0;; ++attempt) {
    auto fetched = co_await client.revoke_access_fetch_both(id);
    if (!fetched) co_return Err(failed_request_of(state, owner_id, std::move(fetched).error()));
    const api::SecretView& view = fetched->first;
    const api::AccessView& access = fetched->second;

    RewrapPlan plan;
    {
      // The lock covers the planning only and ends with the block, before the next co_await, so a
      // suspended request does not hold it.
      auto pins = state.known_keys.lock();
      if (pins.poisoned()) co_return Err(CommandError::from_message(kKeyStoreLockPoisoned));
      plan = plan_rewrap(*pins, client.base(), access.members, user_id, confirmed);
    }
    if (auto* members = std::get_if<std::vector<UnconfirmedMember>>(&plan.value)) {
      // The members' addresses and keys are this account's to see: not shown
      // to another account that signed in meanwhile.
      auto same = with_signed_in_session(state, [&](const Session& s) { return same_user(s, owner_id); });
      if (!same) co_return Err(std::move(same).error());
      co_return RevokeOutcome{RevokeConfirm{std::move(*members)}};
    }
    const SealList& seal = std::get<SealList>(plan.value);

    auto rotated = with_unlocked_vault_of(state, owner_id, [&](const Session&, const UnlockedVault& vault) {
      return rotate_key(vault, owner_id, view, seal);
    });
    if (!rotated) co_return Err(std::move(rotated).error());
    // Only the body is moved out. The fresh key stays in rotated until the server has accepted,
    // and is then kept for hold_key below.
    auto revoked = co_await client.revoke_access(id, user_id, std::move(rotated->body));
    if (revoked) {
      response = std::move(*revoked);
      rotation.emplace(std::move(*rotated));
      // The seal list keeps the access list's order: one walk finds each.
      auto next = seal.begin();
      // With seal ids 4, 9 and access ids 4, 7, 9, where 7 is revoked, 4 matches, 7 is passed over
      // and 9 matches. The members are copied because the fetched list ends with this iteration.
      for (const api::Member& m : access.members) {
        if (next == seal.end()) break;
        if (m.user_id != next->first) continue;
        sealed_to.push_back(m);
        ++next;
      }
      break;
    }
    if (attempt > 0 || revoked.error().kind() != ClientError::Kind::Conflict)
      co_return Err(failed_request_of(state, owner_id, std::move(revoked).error()));
  }

  // The revocation stands on the server from here on; what follows is this
  // device's record of it, for the account that asked only.
  auto same = with_signed_in_session(state, [&](const Session& s) { return same_user(s, owner_id); });
  if (!same) co_return Err(std::move(same).error());
  std::vector<std::pair<std::string, PublicKey>> pairs;
  pairs.reserve(sealed_to.size());
  for (const api::Member& m : sealed_to) pairs.emplace_back(m.email, m.public_key);
  // Uses the same server string that plan_rewrap checked with, so newly confirmed keys are
  // recorded where the next check looks.
  auto pinned = pin_keys(state, client.base(), pairs);
  if (!pinned) co_return Err(std::move(pinned).error());
  auto held = with_unlocked_vault_of(state, owner_id, [&](const Session&, const UnlockedVault& vault) {
    // Stored under the version from the server's answer, since later listings compare it with the
    // listed version before reusing the key.
    hold_key(vault, id, std::move(rotation->fresh), response->key_version);
  });
  // A vault that locked meanwhile holds no keys to replace: the next unlock
  // reads the new one from the server.
  if (!held && held.error().code != ErrorCode::vault_locked) co_return Err(std::move(held).error());
  co_return RevokeOutcome{RevokeDone{response->cancelled_invites}};
}

}  // namespace zorvic::client
