// Invitations addressed to the signed-in account, and the owner's cancelling
// of one nobody has answered yet.
//
//   auto waiting = co_await list_invites(state);   // each with the inviter's key status
//   co_await accept_invite(state, waiting->at(0).invite.id, typed_fingerprint);
//
// Accepting applies the retype rule to the inviter's key: a key that changed
// since this device pinned it needs its new fingerprint typed in (then it is
// pinned); a new key is accepted as it is and stays unpinned. This device
// keeps no copy of any invitation: every command reads the server's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/vault/listing.hpp"

namespace zorvic::client {

inline constexpr const char* kAcceptRetypeOutstanding =
    "this person's key has changed since you last confirmed it; type in the new fingerprint from their own "
    "screen to accept";

// "list_invites": in the server's order; reads the pins, never writes one.
VaultTask<std::vector<ReceivedInvite>> list_invites(AppState& state);
// "accept_invite": records "invite_accepted" once the server accepted.
VaultTask<void> accept_invite(AppState& state, std::int64_t invite_id, std::optional<std::string> typed_fingerprint);
// "decline_invite"
VaultTask<void> decline_invite(AppState& state, std::int64_t invite_id);
// "cancel_invite": the owner takes back an invitation to the secret `id`.
VaultTask<void> cancel_invite(AppState& state, std::int64_t id, std::int64_t invite_id);

}  // namespace zorvic::client
