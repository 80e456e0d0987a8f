// The vault test server's store on disk, for a development vault that outlives
// the server (`make run`). The whole store is one pretty JSON file, replaced in
// one step through a private temporary beside it (owner-only, flushed, then
// renamed over the old file), so a reader sees the old or the new store and
// never a part of one, whenever the writing process ends.
//
//   auto loaded = load_state(path);          // a missing file: an empty store
//   if (loaded && loaded->set_aside) warn(...);
//   auto saved = save_state(path, state);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/result.hpp"
#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing {

// The store as the state file holds it, and back. Reading fails with the JSON
// reader's message.
std::string state_to_json(const VaultState& state);
Result<VaultState, std::string> state_from_json(std::string_view text);

// Replaces the file with the whole store; the error's text on failure (the
// file is then unchanged).
Result<void, std::string> save_state(const std::filesystem::path& path, const VaultState& state);

struct LoadedState {
  VaultState state;
  // A file that could not be read as a store was moved here, and `state` is
  // empty; `problem` says what was wrong with it.
  std::optional<std::filesystem::path> set_aside;
  std::string problem;
};

// The store the file holds; an empty store when there is no file. A file that
// is there but is not a store is moved aside ("vault.json" becomes
// "vault.json.corrupt-<UTC time>") and never read again. Any other failure
// (permission refused, a folder in its place) is an error: nothing is moved.
Result<LoadedState, std::string> load_state(const std::filesystem::path& path);

}  // namespace zorvic::testing
