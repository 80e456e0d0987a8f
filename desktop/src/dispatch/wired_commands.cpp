/*
 * Builds one table of command handlers by passing it through each area's add function in turn,
 * then returns it by value to the caller.
 */
#include "account_commands.hpp"
#include "import_export_commands.hpp"
#include "picture_commands.hpp"
#include "sharing_commands.hpp"
#include "synchronous_commands.hpp"
#include "vault_commands.hpp"
#include "zorvic/desktop/commands.hpp"

namespace zorvic::desktop {

CommandHandlers wired_commands() {
  CommandHandlers handlers;
  add_synchronous_commands(handlers);
  add_import_export_commands(handlers);
  add_account_commands(handlers);
  add_vault_commands(handlers);
  add_sharing_commands(handlers);
  add_picture_commands(handlers);
  return handlers;
}

}  // namespace zorvic::desktop
