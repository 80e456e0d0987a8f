// What a command is given: its name, its arguments, the application handle
// (dialogs, state manager, main thread) and the build's constants.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/command_args.hpp"
#include "zorvic/desktop/command_names.hpp"
#include "zorvic/desktop/picked_import.hpp"
#include "zorvic/desktop/reply.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {
class AppState;
}

namespace zorvic::desktop {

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

}  // namespace zorvic::desktop
