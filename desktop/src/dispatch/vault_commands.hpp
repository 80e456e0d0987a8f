#pragma once

#include "zorvic/desktop/command_handlers.hpp"

namespace zorvic::desktop {

// The asynchronous commands of the vault's secrets and projects: listing,
// revealing and copying, creating, editing, moving and deleting secrets,
// projects, screen views, access lists and member projects.
void add_vault_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
