#pragma once

#include "zorvic/desktop/command_handlers.hpp"

namespace zorvic::desktop {

// The asynchronous import and export commands: "pick_import_file",
// "prepare_picked_import", "run_import", "export_vault" and "save_export_file".
void add_import_export_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
