// What the signed-in session holds of an import between its steps.
#pragma once

#include <cstdint>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// "cancel_import" with a token: drops the prepared import when its ticket is
// `ticket`, and leaves any other in place. A step on the unlocked vault
// ("session lock poisoned", "not logged in", "vault_locked" after the idle
// rule); a success counts as activity. A running import took its entries out
// at its start and is not stopped.
Result<void, CommandError> cancel_import(AppState& state, std::uint32_t ticket);

}  // namespace zorvic::client
