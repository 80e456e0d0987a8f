// Who holds a secret besides its owner, and whether each member is shown the
// project the secret is filed under.
//
// "get_access" answers the members in the server's order, each with where its
// current public key stands against the key this device pinned for that
// address on this server ("new", "known", or "changed" with the pinned key's
// fingerprint) and the key's fingerprint, so the owner can compare before
// trusting anyone; then the pending invitations. It reads the pins (under the
// key store lock, after the request) and never changes one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zorvic/api/sharing.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/vault/listing.hpp"

namespace zorvic::client {

inline constexpr const char* kKeyStoreLockPoisoned = "key store lock poisoned";

// "get_access"
VaultTask<SecretAccess> get_access(AppState& state, std::int64_t id);
// "set_member_project"
VaultTask<void> set_member_project(AppState& state, std::int64_t id, std::int64_t user_id, bool share_project);

// One MemberAccess per member, in order: the member's key checked against the
// pins of `server` (addresses compared exactly as the server sent them) and
// its fingerprint.
std::vector<MemberAccess> collect_member_access(const std::vector<api::Member>& members, const KnownKeys& pins,
                                                std::string_view server);

}  // namespace zorvic::client
