// Projects: named headings under which a person files their own secrets. The
// server keeps them (names in plain text, ids, counts, picture hashes); the
// client keeps no copy and asks again each time.
//
//   auto id = co_await create_named_project(state, "  Work ");   // sends "Work"
//
// A name is trimmed and must have 1 to 100 characters; a refused name answers
// "invalid input: ..." (code "crypto") before anything else, also when no one
// is signed in. Uniqueness is the server's rule.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/vault/listing.hpp"

namespace zorvic::client {

// "list_projects": the server's list, in its order.
VaultTask<std::vector<api::ProjectView>> list_projects(AppState& state);
// Creates the project and records "project_created"; answers its id. Shared
// by "create_project" and the creation with a picture.
VaultTask<std::int64_t> create_named_project(AppState& state, std::string name);
// "create_project"
VaultTask<std::int64_t> create_project(AppState& state, std::string name);
// "rename_project"
VaultTask<void> rename_project(AppState& state, std::int64_t id, std::string name);
// "delete_project": its secrets stay, filed under no project.
VaultTask<void> delete_project(AppState& state, std::int64_t id);

}  // namespace zorvic::client
