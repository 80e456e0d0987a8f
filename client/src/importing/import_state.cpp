/*
 * Drops the prepared import held in the unlocked vault, but only if it still carries the given
 * ticket, so a late cancel spares a newer one.
 */
#include "zorvic/client/importing/import_state.hpp"

#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/client/session/session_steps.hpp"

namespace zorvic::client {

Result<void, CommandError> cancel_import(AppState& state, std::uint32_t ticket) {
  return with_unlocked_vault(state, [ticket](Session&, UnlockedVault& vault) {
    if (vault.prepared_import && vault.prepared_import->ticket == ticket) vault.prepared_import.reset();
  });
}

}  // namespace zorvic::client
