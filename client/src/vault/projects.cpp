#include "zorvic/client/vault/projects.hpp"

#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

VaultTask<std::vector<api::ProjectView>> list_projects(AppState& state) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  auto projects = co_await client->list_projects();
  if (!projects) co_return Err(CommandError::from_client_error(std::move(projects).error()));
  co_return std::move(*projects);
}

VaultTask<std::int64_t> create_named_project(AppState& state, std::string name) {
  auto trimmed = secret::validate_project_name(name);
  if (!trimmed) co_return Err(user_facing(trimmed.error()));
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  api::ProjectName request{std::move(*trimmed)};
  auto created = co_await client->create_project(std::move(request));
  if (!created) co_return Err(CommandError::from_client_error(std::move(created).error()));
  record(state, UsageEvent::plain(UsageEvent::Kind::project_created));
  co_return created->id;
}

VaultTask<std::int64_t> create_project(AppState& state, std::string name) {
  co_return co_await create_named_project(state, std::move(name));
}

VaultTask<void> rename_project(AppState& state, std::int64_t id, std::string name) {
  auto trimmed = secret::validate_project_name(name);
  if (!trimmed) co_return Err(user_facing(trimmed.error()));
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  api::ProjectName request{std::move(*trimmed)};
  auto renamed = co_await client->rename_project(id, std::move(request));
  if (!renamed) co_return Err(CommandError::from_client_error(std::move(renamed).error()));
  co_return Ok();
}

VaultTask<void> delete_project(AppState& state, std::int64_t id) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  auto deleted = co_await client->delete_project(id);
  if (!deleted) co_return Err(CommandError::from_client_error(std::move(deleted).error()));
  co_return Ok();
}

}  // namespace zorvic::client
