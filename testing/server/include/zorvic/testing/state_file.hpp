// The vault test server's store as one pretty JSON text: what earlier servers
// kept `make run`'s development vault in ("vault.json") before the database
// (vault_database.hpp), and the form of the kept store the screenshots start
// from. A server given such a file to import (ServerOptions::import_json)
// reads it once into its new database.
//
//   std::string text = state_to_json(state);
//   auto back = state_from_json(text);       // Result<VaultState, std::string>
#pragma once

#include <string>
#include <string_view>

#include "zorvic/result.hpp"
#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing {

// The store as the JSON file holds it, and back. Reading fails with the JSON
// reader's message.
std::string state_to_json(const VaultState& state);
Result<VaultState, std::string> state_from_json(std::string_view text);

}  // namespace zorvic::testing
