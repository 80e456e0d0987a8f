#pragma once

#include "zorvic/desktop/command_handlers.hpp"

namespace zorvic::desktop {

// The asynchronous commands of sharing: looking an invitee up, inviting,
// the invitations received (list, accept, decline), cancelling one sent, and
// revoking a member's access.
void add_sharing_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
