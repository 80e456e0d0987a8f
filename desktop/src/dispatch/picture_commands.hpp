#pragma once

#include "zorvic/desktop/command_handlers.hpp"

namespace zorvic::desktop {

// The project picture commands: choosing a picture in the open dialog for a
// project or for one not yet created, creating a project with its picture,
// clearing a picture, and the pictures by hash.
void add_picture_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
