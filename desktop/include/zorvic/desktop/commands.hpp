// The page's commands: the table of all 69 names, what answers a call, what a
// command is given, and the handlers that are wired.
//
// A synchronous command runs on the main thread and answers before the
// dispatcher returns; it takes only short locks. An asynchronous command is
// one task of the runtime: it reads its given values and arguments at the
// start of the task, awaits its operation and answers when done.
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
//      Records without a schema of their own get a codec in
//      client/page_records.hpp. A file dialog: `co_await await_dialog(c.app(),
//      request)`; `c.picked_import()` gives the picked import file. Slow work
//      (key derivation, reading a picked file with `read_import_file` or
//      `read_icon_file`) goes through `co_await zorvic::blocking(...)`.
//   2. Register the bodies in `add_<area>_commands(CommandHandlers&)`
//      (`handlers.add("unlock", unlock_command);`) and call it from
//      `wired_commands()` in commands.cpp.
//   3. Move its name into the expected set of the test
//      CommandTable.OnlyCommandsWhoseOperationsExistAreWired, and test it
//      through the headless driver (testing/driver) as the page calls it.
//
// A task that throws answers nothing of its own; the page then hears
// "Command {name} ended without an answer". Answer failures as CommandError.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zorvic/client/command_error.hpp"
#include "zorvic/client/page_records.hpp"
#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/bridge.hpp"
#include "zorvic/desktop/command_args.hpp"
#include "zorvic/desktop/picked_import.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {
class AppState;
}

namespace zorvic::desktop {

// ---- The names ----------------------------------------------------------------

enum class Timing : std::uint8_t { synchronous, asynchronous };

struct CommandName {
  std::string_view name;
  Timing timing;
  // The subsystem whose operation the command runs: 1 cryptographic core,
  // 2 client state, 3 the shell, 6 account and sign-in, 7 vault, 8 import
  // and export.
  std::uint8_t subsystem;
};

inline constexpr std::size_t kCommandCount = 69;
extern const std::array<CommandName, kCommandCount> kCommandNames;

// The entry of exactly this name (case and blanks count), or null.
const CommandName* find_command_name(std::string_view name) noexcept;

// ---- Answers ------------------------------------------------------------------

// What answers one call: the command's result as JSON, its command error (sent
// in the error's page form), or the shell's plain-text refusal.
class Reply {
 public:
  enum class Kind : std::uint8_t { value, error, refused };

  // A value already written as JSON.
  static Reply json(SecretString text);
  // A record, a list, a text, a number, a boolean, or an optional (none: null).
  template <class T>
  static Reply of(const T& value) {
    return json(client::page_json(value));
  }
  static Reply null();
  static Reply error(const CommandError& error);
  static Reply refused(std::string text);
  // The value of a success (void: null), or the command error.
  template <class T>
  static Reply from(const Result<T, CommandError>& r) {
    if (!r) return error(r.error());
    if constexpr (std::is_void_v<T>) {
      return null();
    } else {
      return of(*r);
    }
  }

  Kind kind() const noexcept { return kind_; }
  // The JSON text of a value or an error, or the refusal's text.
  const SecretString& payload() const noexcept { return payload_; }

  // Answers the call with it.
  void send(const Responder& responder) &&;

 private:
  Reply(Kind kind, SecretString payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  SecretString payload_;
};

// ---- What a command is given --------------------------------------------------

// The build's constants the commands answer.
struct DispatchConfig {
  std::string default_server;  // the built-in default server's address
  std::string version{kVersion};  // the application context's
};

// The refusal of a command whose given value the state manager does not hold
// (only possible before set-up has finished).
std::string missing_value_text(std::string_view command, std::string_view value);

class CommandContext {
 public:
  CommandContext(const CommandName& name, SecretString args_json, AppHandle app,
                 std::shared_ptr<const DispatchConfig> config);

  const CommandName& name() const noexcept { return *name_; }
  CommandArgs& args() noexcept { return args_; }
  // The refusal of the argument that failed to read.
  Reply refused() const { return Reply::refused(args_.refusal()); }
  // The application handle: the dialogs, the state manager, the main thread.
  const AppHandle& app() const noexcept { return app_; }
  const DispatchConfig& config() const noexcept { return *config_; }

  // The given values from the state manager; a missing one is the refusal.
  Result<std::shared_ptr<client::AppState>, Reply> app_state() const;
  Result<std::shared_ptr<PickedImport>, Reply> picked_import() const;

 private:
  const CommandName* name_;
  CommandArgs args_;
  AppHandle app_;
  std::shared_ptr<const DispatchConfig> config_;
};

// Shows a file dialog from a task of the runtime and waits for the person's
// answer without holding a thread (the dialog itself runs on the main thread,
// counted as the application's own while it is open).
asio::awaitable<DialogAnswer> await_dialog(const AppHandle& app, FileDialogRequest request);

// ---- Handlers -----------------------------------------------------------------

using SyncCommand = Reply (*)(CommandContext&);
using AsyncCommand = asio::awaitable<Reply> (*)(CommandContext);

// The handlers by name. A name of the table without a handler is not wired:
// the dispatcher leaves it to the shell ("Command {name} not found").
class CommandHandlers {
 public:
  // The name must be one of the table's, of the same timing, added once; a
  // mistake here is a programming error and throws std::logic_error.
  void add(std::string_view name, SyncCommand command);
  void add(std::string_view name, AsyncCommand command);

  struct Handler {
    const CommandName* name = nullptr;
    SyncCommand sync = nullptr;
    AsyncCommand async = nullptr;
  };
  const Handler* find(std::string_view name) const noexcept;
  bool wired(std::string_view name) const noexcept { return find(name) != nullptr; }

 private:
  void add(const Handler& handler);
  std::map<std::string_view, Handler, std::less<>> by_name_;
};

// Every command that is wired now: the synchronous commands of the client
// state and the shell, and those of the vault and the import whose operations
// are built here. Each later area adds its own `add_..._commands`.
CommandHandlers wired_commands();

// All 21 synchronous commands: those of the client state, the cryptographic
// core and the shell; "web_link", "open_web_link", "check_invitees",
// "import_progress", "cancel_import" and "export_file_name".
void add_shell_commands(CommandHandlers& handlers);

}  // namespace zorvic::desktop
