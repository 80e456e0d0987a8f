/*
 * Shows who has access to a secret, with each member's key judged against the keys pinned on this
 * device, and changes whether a member shares the project. The judging is done locally after the
 * server has answered.
 */
#include "zorvic/client/vault/access.hpp"

#include "zorvic/client/session/session_access.hpp"

namespace zorvic::client {

// Keeps the members' order. It takes no lock itself, so the caller must hold the one on the pins.
std::vector<MemberAccess> collect_member_access(const std::vector<api::Member>& members, const KnownKeys& pins,
                                                std::string_view server) {
  std::vector<MemberAccess> out;
  out.reserve(members.size());
  for (const api::Member& m : members)
    out.push_back(MemberAccess{m, pins.check(server, m.email, m.public_key), m.public_key.fingerprint()});
  return out;
}

VaultTask<SecretAccess> get_access(AppState& state, std::int64_t id) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  auto access = co_await client->get_access(id);
  if (!access) co_return Err(CommandError::from_client_error(std::move(access).error()));
  std::vector<MemberAccess> members;
  {
    // Locked only after the network call and released with the block, so the lock is not held
    // across a co_await.
    auto pins = state.known_keys.lock();
    if (pins.poisoned()) co_return Err(CommandError::from_message(kKeyStoreLockPoisoned));
    members = collect_member_access(access->members, *pins, client->base());
  }
  co_return SecretAccess{std::move(members), std::move(access->invites)};
}

// Sends the change to the server only; nothing is updated locally.
VaultTask<void> set_member_project(AppState& state, std::int64_t id, std::int64_t user_id, bool share_project) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  auto set = co_await client->set_member_project(id, user_id, api::MemberProjectChange{share_project});
  if (!set) co_return Err(CommandError::from_client_error(std::move(set).error()));
  co_return Ok();
}

}  // namespace zorvic::client
