// The sharing commands: each reads the application state, then its arguments
// in order, then awaits the client library's operation of the same name.
#include "sharing_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvic/client/sharing/invitations.hpp"
#include "zorvic/client/sharing/invite.hpp"
#include "zorvic/client/sharing/revoke.hpp"
#include "zorvic/desktop/commands.hpp"

namespace zorvic::desktop {
namespace {

// The state comes first, so a call made before it exists is refused for that reason even if its
// arguments are wrong too. The local shared_ptr keeps the state alive while the operation is
// suspended, as in the commands below.
asio::awaitable<Reply> lookup_invitee_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string email;
  std::optional<std::string> fingerprint;
  if (!c.args().read("email", email) || !c.args().read("fingerprint", fingerprint)) co_return c.refused();
  co_return Reply::from(co_await client::lookup_invitee(**state, std::move(email), std::move(fingerprint)));
}

// The seven arguments are read straight into the struct. If one fails, the fields filled so far
// are dropped with it and nothing is sent. The keys are camelCase while the fields are not, so a
// renamed field does not change what the page must send.
asio::awaitable<Reply> invite_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  client::InviteArgs a;
  if (!c.args().read("id", a.id) || !c.args().read("email", a.email) || !c.args().read("message", a.message) ||
      !c.args().read("confirmedPublicKey", a.confirmed_public_key) || !c.args().read("shareProject", a.share_project) ||
      !c.args().read("retypedFingerprint", a.retyped_fingerprint) ||
      !c.args().read("typedFingerprint", a.typed_fingerprint))
    co_return c.refused();
  co_return Reply::from(co_await client::invite(**state, std::move(a)));
}

// Takes no arguments, so the missing state is the only refusal made here.
asio::awaitable<Reply> list_invites_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  co_return Reply::from(co_await client::list_invites(**state));
}

// The typed fingerprint is optional and passed on as read; whether it is needed is left to
// accept_invite.
asio::awaitable<Reply> accept_invite_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t invite_id = 0;
  std::optional<std::string> typed;
  if (!c.args().read("inviteId", invite_id) || !c.args().read("typedFingerprint", typed)) co_return c.refused();
  co_return Reply::from(co_await client::accept_invite(**state, invite_id, std::move(typed)));
}

// Identifies the invitation by its own id alone, unlike cancelling, which takes two ids.
asio::awaitable<Reply> decline_invite_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t invite_id = 0;
  if (!c.args().read("inviteId", invite_id)) co_return c.refused();
  co_return Reply::from(co_await client::decline_invite(**state, invite_id));
}

// Both ids are std::int64_t, so swapping them in the call below would still compile. Keep the
// order id, then invite_id.
asio::awaitable<Reply> cancel_invite_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0, invite_id = 0;
  if (!c.args().read("id", id) || !c.args().read("inviteId", invite_id)) co_return c.refused();
  co_return Reply::from(co_await client::cancel_invite(**state, id, invite_id));
}

// The same care applies to id and user_id here. The confirmed keys are moved on without a check,
// so an empty list reaches the operation as it is.
asio::awaitable<Reply> revoke_access_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0, user_id = 0;
  std::vector<client::ConfirmedKey> confirmed;
  if (!c.args().read("id", id) || !c.args().read("userId", user_id) || !c.args().read("confirmed", confirmed))
    co_return c.refused();
  co_return Reply::from(co_await client::revoke_access(**state, id, user_id, std::move(confirmed)));
}

}  // namespace

// The functions are bound by name alone, and these seven share one signature: exchanging two of
// them would compile and pass the checks in add.
void add_sharing_commands(CommandHandlers& h) {
  h.add("lookup_invitee", lookup_invitee_command);
  h.add("invite", invite_command);
  h.add("list_invites", list_invites_command);
  h.add("accept_invite", accept_invite_command);
  h.add("decline_invite", decline_invite_command);
  h.add("cancel_invite", cancel_invite_command);
  h.add("revoke_access", revoke_access_command);
}

}  // namespace zorvic::desktop
