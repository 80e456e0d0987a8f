#pragma once

#include "zorvic/desktop/command_handlers.hpp"

namespace zorvic::desktop {

// All 21 synchronous commands, of several areas: the client state's (lock
// rules, session, clipboard, reports), the cryptographic core's password
// generator, the shell's constants, and the small vault and import ones
// ("web_link", "open_web_link", "check_invitees", "import_progress",
// "cancel_import" and "export_file_name").
void add_synchronous_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
