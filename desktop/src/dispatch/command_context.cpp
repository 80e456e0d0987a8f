/*
 * Gives a running command its arguments and the application's shared objects, and lets it wait for
 * a file dialog without blocking a thread. Shared objects that are absent come back as ready-made
 * replies.
 */
#include "zorvic/desktop/command_context.hpp"

#include <stdexcept>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/runtime/channel.hpp"

namespace zorvic::desktop {

std::string missing_value_text(std::string_view command, std::string_view value) {
  return "command `" + std::string(command) + "` cannot run yet: " + std::string(value) + " is not set up";
}

// Only the address of name is kept, so the CommandName must outlive this context and its copies.
// The arguments are parsed here, once per call.
CommandContext::CommandContext(const CommandName& name, SecretString args_json, AppHandle app,
                               std::shared_ptr<const DispatchConfig> config)
    : name_(&name),
      args_(CommandArgs::parse(name.name, args_json.view())),
      app_(std::move(app)),
      config_(std::move(config)) {}

Result<std::shared_ptr<client::AppState>, Reply> CommandContext::app_state() const {
  auto state = app_.state().get<client::AppState>();
  // The error is a Reply and not a bare text, so a command can return it without further work.
  if (!state) return Err(Reply::refused(missing_value_text(name_->name, "the application state")));
  return state;
}

Result<std::shared_ptr<PickedImport>, Reply> CommandContext::picked_import() const {
  auto picked = app_.state().get<PickedImport>();
  if (!picked) return Err(Reply::refused(missing_value_text(name_->name, "the picked import file")));
  return picked;
}

asio::awaitable<DialogAnswer> await_dialog(const AppHandle& app, FileDialogRequest request) {
  // Looked up here because the callback below runs on the main thread, not in this task. The check
  // comes before the dialog is shown, so a wrong caller opens nothing.
  Runtime* runtime = Runtime::current();
  if (!runtime) throw std::logic_error("await_dialog needs a task of the runtime");
  // Room for one is enough, as the dialog service passes on at most one answer per request.
  Channel<DialogAnswer> answer(1);
  // The answer arrives on the main thread; a short task of its own hands it
  // over (the channel has room, so it never waits).
  app.dialogs().show(std::move(request),
                     [answer, runtime](DialogAnswer a) mutable { runtime->spawn(answer.send(std::move(a))); });
  auto got = co_await answer.receive();
  // An empty receive becomes an ordinary dialog error, so callers have a single kind of failure to
  // handle.
  if (!got) co_return DialogAnswer(Err(std::string("the dialog closed without an answer")));
  co_return std::move(*got);
}

}  // namespace zorvic::desktop
