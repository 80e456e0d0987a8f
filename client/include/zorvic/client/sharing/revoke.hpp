// Taking one member's access to a secret away, with a new key: the payload is
// sealed again under a fresh key, which is sealed to every member who keeps
// access and wrapped for the owner, all in one request.
//
//   auto first = co_await revoke_access(state, id, bob_id, {});
//   // {"status":"confirm","members":[...]}: some remaining member's key is not
//   // confirmed on this device; nothing was sent. The owner compares
//   // fingerprints and calls again with the approvals:
//   auto done = co_await revoke_access(state, id, bob_id, approvals);
//
// Nothing is sealed to a key this device has not confirmed: a pinned key that
// is served unchanged, or the exact key the owner approved (a changed key only
// with its new fingerprint typed back in). Every step after a wait re-checks
// that the same account is still signed in, so no owner copy is ever made for
// an account that signed in meanwhile.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorvic/api/sharing.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/vault/listing.hpp"

namespace zorvic::client {

// Who the fresh key is sealed to (user id and key, in the access list's
// order), or the members still to confirm.
struct RewrapPlan {
  std::variant<std::vector<std::pair<std::int64_t, PublicKey>>, std::vector<UnconfirmedMember>> value;
};

// Every member but `revoked`, in order: a known key is sealed to; a new key
// only with an approval naming the same user and exactly the same base64 key;
// a changed key only when that approval also carries a typed fingerprint that
// matches. One unconfirmed member makes the plan the list of them all.
RewrapPlan plan_rewrap(const KnownKeys& pins, std::string_view server, const std::vector<api::Member>& members,
                       std::int64_t revoked, const std::vector<ConfirmedKey>& confirmed);

// "revoke_access"
VaultTask<RevokeOutcome> revoke_access(AppState& state, std::int64_t id, std::int64_t user_id,
                                       std::vector<ConfirmedKey> confirmed);

}  // namespace zorvic::client
