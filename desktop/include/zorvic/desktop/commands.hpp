// The page's commands that are wired: `wired_commands()` calls each area's
// registration function, and is the one place that does.
//
// A synchronous command runs on the main thread and answers before the
// dispatcher returns; it takes only short locks. An asynchronous command is
// one task of the runtime: it reads its given values and arguments at the
// start of the task, awaits its operation and answers when done.
//
// The parts, each in a header of its own: the table of names
// (command_names.hpp), what answers a call (reply.hpp), what a command is
// given (command_context.hpp) and the handlers by name (command_handlers.hpp).
//
// Wiring an asynchronous command of the account, vault or import areas:
//
//   1. Write its body in desktop/src/dispatch/<area>_commands.cpp, in the
//      order the dispatcher promises: the given values first, then the
//      arguments under their camelCase keys in the table's order (a
//      `std::optional<T>` target for an "or null" argument), then the
//      client library's operation, awaited:
//
//        asio::awaitable<Reply> unlock_command(CommandContext c) {
//          auto state = c.app_state();                 // refusal when missing
//          if (!state) co_return std::move(state).error();
//          SecretString password;                      // passphrases: SecretString
//          if (!c.args().read("password", password)) co_return c.refused();
//          co_return Reply::from(co_await client::unlock(**state, std::move(password)));
//        }
//
//      `Reply::from(Result<T, CommandError>)` answers the value's page form
//      (void: null) or the error's; `Reply::of(value)` answers a value.
//      The page's records are client/records/<area>.hpp; records without a
//      schema of their own get a codec there. A file dialog: `co_await
//      await_dialog(c.app(), request)`; `c.picked_import()` gives the picked
//      import file. Slow work (key derivation, reading a picked file with
//      `read_import_file` or `read_icon_file`) goes through `co_await
//      zorvic::blocking(...)`.
//   2. Register the bodies in `void add_<area>_commands(CommandHandlers&)`
//      (`handlers.add("unlock", unlock_command);`), declared in
//      desktop/src/dispatch/<area>_commands.hpp, and call it from
//      `wired_commands()` in desktop/src/dispatch/wired_commands.cpp.
//   3. Move its name into the expected set of the test
//      CommandTable.OnlyCommandsWhoseOperationsExistAreWired, and test it
//      through the headless driver (testing/driver) as the page calls it.
//
// A task that throws answers nothing of its own; the page then hears
// "Command {name} ended without an answer". Answer failures as CommandError.
#pragma once

#include "zorvic/desktop/command_context.hpp"
#include "zorvic/desktop/command_handlers.hpp"
#include "zorvic/desktop/command_names.hpp"
#include "zorvic/desktop/reply.hpp"

namespace zorvic::desktop {

// Every command that is wired now: the synchronous commands of all areas, and
// the asynchronous ones of each area whose operations are built.
CommandHandlers wired_commands();

}  // namespace zorvic::desktop
