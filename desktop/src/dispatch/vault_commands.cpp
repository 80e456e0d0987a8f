// The vault's asynchronous commands: each reads the application state, then
// its arguments in order, then awaits the client library's operation of the
// same name.
#include "vault_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/client/vault/access.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/client/vault/projects.hpp"
#include "zorvic/client/vault/secrets.hpp"
#include "zorvic/desktop/commands.hpp"

namespace zorvic::desktop {
namespace {

// The context is taken by value because a coroutine keeps its parameters in its own frame, so it
// stays valid while the co_await is suspended. A reference would depend on the caller's object
// living that long. The other handlers here rely on the same thing.
asio::awaitable<Reply> list_secrets_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  // The first star opens the result, which is sound only after the check above; the second reaches
  // the state it points to.
  co_return Reply::from(co_await client::list_secrets(**state));
}

// The commands that take one secret id, and those that also take a field id.
template <auto Operation>
asio::awaitable<Reply> by_id_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  // A failed read ends the command before Operation is called, so the zero above only gives the
  // variable a defined start.
  if (!c.args().read("id", id)) co_return c.refused();
  co_return Reply::from(co_await Operation(**state, id));
}

// Operation is a compile-time argument, so each instantiation is a separate plain handler that can
// be registered without a capture.
template <auto Operation>
asio::awaitable<Reply> by_field_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  std::string field_id;
  // The reads stop at the first failure: if "id" is refused, "fieldId" is not read.
  if (!c.args().read("id", id) || !c.args().read("fieldId", field_id)) co_return c.refused();
  co_return Reply::from(co_await Operation(**state, id, std::move(field_id)));
}

asio::awaitable<Reply> create_secret_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  client::SecretForm form;
  if (!c.args().read("form", form)) co_return c.refused();
  // The form is moved, not copied, as nothing here uses it after the call.
  co_return Reply::from(co_await client::create_secret(**state, std::move(form)));
}

asio::awaitable<Reply> update_secret_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  client::SecretForm form;
  if (!c.args().read("id", id) || !c.args().read("form", form)) co_return c.refused();
  co_return Reply::from(co_await client::update_secret(**state, id, std::move(form)));
}

// The project is optional, so "no project" stays distinct from a project with id 0, and it is
// passed on as it was read.
asio::awaitable<Reply> move_secret_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  std::optional<std::int64_t> project_id;
  if (!c.args().read("id", id) || !c.args().read("projectId", project_id)) co_return c.refused();
  co_return Reply::from(co_await client::move_secret(**state, id, project_id));
}

asio::awaitable<Reply> list_projects_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  co_return Reply::from(co_await client::list_projects(**state));
}

asio::awaitable<Reply> create_project_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string name;
  if (!c.args().read("name", name)) co_return c.refused();
  co_return Reply::from(co_await client::create_project(**state, std::move(name)));
}

// The id comes before the name both in the reading and in the call.
asio::awaitable<Reply> rename_project_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  std::string name;
  if (!c.args().read("id", id) || !c.args().read("name", name)) co_return c.refused();
  co_return Reply::from(co_await client::rename_project(**state, id, std::move(name)));
}

// Recorded whether or not anyone is signed in; kept only when reports are on.
asio::awaitable<Reply> record_screen_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  client::Screen screen{};
  if (!c.args().read("screen", screen)) co_return c.refused();
  // A plain call with nothing to await, so the answer below is null whatever becomes of the event.
  client::record(**state, client::UsageEvent::screen_viewed(screen));
  co_return Reply::null();
}

asio::awaitable<Reply> set_member_project_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  // Both ids have the same type, so swapping them in the call below would still compile; keep the
  // order id, then user_id.
  std::int64_t id = 0, user_id = 0;
  bool share_project = false;
  if (!c.args().read("id", id) || !c.args().read("userId", user_id) || !c.args().read("shareProject", share_project))
    co_return c.refused();
  co_return Reply::from(co_await client::set_member_project(**state, id, user_id, share_project));
}

}  // namespace

// Each string is the name its handler is registered under. Commands of the same shape share a
// template and differ only in the operation given to it. by_id_command also serves delete_project,
// so its id is not always a secret's.
void add_vault_commands(CommandHandlers& h) {
  h.add("list_secrets", list_secrets_command);
  h.add("reveal_password", by_id_command<client::reveal_password>);
  h.add("copy_password", by_id_command<client::copy_password>);
  h.add("reveal_field", by_field_command<client::reveal_field>);
  h.add("copy_field", by_field_command<client::copy_field>);
  h.add("create_secret", create_secret_command);
  h.add("update_secret", update_secret_command);
  h.add("delete_secret", by_id_command<client::delete_secret>);
  h.add("move_secret", move_secret_command);
  h.add("list_projects", list_projects_command);
  h.add("create_project", create_project_command);
  h.add("rename_project", rename_project_command);
  h.add("delete_project", by_id_command<client::delete_project>);
  h.add("record_screen", record_screen_command);
  h.add("get_access", by_id_command<client::get_access>);
  h.add("set_member_project", set_member_project_command);
}

}  // namespace zorvic::desktop
