#pragma once

#include "zorvic/desktop/command_handlers.hpp"

namespace zorvic::desktop {

// The asynchronous commands of signing in and of the account: "register",
// "login", "logout", "unlock", "sign_out_other_devices",
// "server_capabilities", "capabilities", the Google ones, "change_password",
// "change_server_address" and "refresh_account".
void add_account_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
