/*
 * Carries a command from its name to its reply. The table says which names exist and how each is
 * timed, and CommandHandlers binds a function to a name only when the two agree. A call then gets
 * a CommandContext with its parsed arguments and access to the shared values kept in the app
 * handle. The function answers with a Reply, which is sent once through the responder. Commands
 * that need a file dialog suspend in await_dialog until the main thread delivers the answer.
 */
#include "zorvic/desktop/commands.hpp"

#include <stdexcept>

#include "zorvic/client/app_state.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::desktop {

namespace {
constexpr Timing S = Timing::synchronous;
constexpr Timing A = Timing::asynchronous;
}  // namespace

// CommandContext and the wired handlers keep pointers to these entries instead of copies, which
// works because the table has static storage.
const std::array<CommandName, kCommandCount> kCommandNames = {{
    // Synchronous.
    {"lock", S, 2},
    {"web_link", S, 7},
    {"app_resumed", S, 2},
    {"app_backgrounded", S, 2},
    {"lock_settings", S, 2},
    {"set_lock_settings", S, 2},
    {"clear_copied_value", S, 2},
    {"import_progress", S, 8},
    {"cancel_import", S, 8},
    {"open_web_link", S, 7},
    {"telemetry_choice", S, 2},
    {"set_telemetry", S, 2},
    {"record_crash", S, 2},
    {"export_file_name", S, 8},
    {"session_info", S, 2},
    {"startup_warnings", S, 2},
    {"ui_constants", S, 3},
    {"stranded_address", S, 2},
    {"check_invitees", S, 7},
    {"app_version", S, 3},
    {"generate_password", S, 1},
    // Account and sign-in.
    {"register", A, 6},
    {"login", A, 6},
    {"logout", A, 6},
    {"unlock", A, 6},
    {"sign_out_other_devices", A, 6},
    {"server_capabilities", A, 6},
    {"capabilities", A, 6},
    {"google_sign_in", A, 6},
    {"google_unlock", A, 6},
    {"google_create_account", A, 6},
    {"google_link", A, 6},
    {"google_unlink", A, 6},
    {"change_password", A, 6},
    {"change_server_address", A, 6},
    {"refresh_account", A, 6},
    // Vault and sharing.
    {"list_secrets", A, 7},
    {"reveal_password", A, 7},
    {"copy_password", A, 7},
    {"reveal_field", A, 7},
    {"copy_field", A, 7},
    {"create_secret", A, 7},
    {"update_secret", A, 7},
    {"delete_secret", A, 7},
    {"move_secret", A, 7},
    {"list_projects", A, 7},
    {"create_project", A, 7},
    {"create_project_with_icon", A, 7},
    {"rename_project", A, 7},
    {"delete_project", A, 7},
    {"project_icons", A, 7},
    {"pick_project_icon", A, 7},
    {"pick_new_project_icon", A, 7},
    {"clear_project_icon", A, 7},
    {"record_screen", A, 7},
    {"get_access", A, 7},
    {"set_member_project", A, 7},
    {"lookup_invitee", A, 7},
    {"invite", A, 7},
    {"revoke_access", A, 7},
    {"cancel_invite", A, 7},
    {"list_invites", A, 7},
    {"accept_invite", A, 7},
    {"decline_invite", A, 7},
    // Import and export.
    {"export_vault", A, 8},
    {"save_export_file", A, 8},
    {"pick_import_file", A, 8},
    {"prepare_picked_import", A, 8},
    {"run_import", A, 8},
}};

const CommandName* find_command_name(std::string_view name) noexcept {
  for (const CommandName& c : kCommandNames)
    if (c.name == name) return &c;
  return nullptr;
}

// ---- Reply ----------------------------------------------------------------------

Reply Reply::json(SecretString text) { return Reply(Kind::value, std::move(text)); }
// The JSON literal null, sent as a success, so the caller sees a resolved call with no value.
Reply Reply::null() { return json(SecretString("null")); }
// An error travels as JSON text made from the CommandError, while a refusal below is a bare
// message. Both end as rejections in send.
Reply Reply::error(const CommandError& error) { return Reply(Kind::error, json::to_secret_string(to_json_value(error))); }
Reply Reply::refused(std::string text) { return Reply(Kind::refused, SecretString(text)); }

// Callable on an rvalue only, because the payload is moved out to the responder and the Reply is
// spent afterwards. A refusal passes only a view, so its payload stays in this object until the
// call returns.
void Reply::send(const Responder& responder) && {
  switch (kind_) {
    case Kind::value: responder.resolve(std::move(payload_)); break;
    case Kind::error: responder.reject(std::move(payload_)); break;
    case Kind::refused: responder.reject_text(payload_.view()); break;
  }
}

// ---- CommandContext -------------------------------------------------------------

std::string missing_value_text(std::string_view command, std::string_view value) {
  return "command `" + std::string(command) + "` cannot run yet: " + std::string(value) + " is not set up";
}

// Only the address of `name` is kept, so it must outlive the context; entries of kCommandNames do.
// The arguments are parsed here, before any command function runs.
CommandContext::CommandContext(const CommandName& name, SecretString args_json, AppHandle app,
                               std::shared_ptr<const DispatchConfig> config)
    : name_(&name), args_(CommandArgs::parse(name.name, args_json.view())), app_(std::move(app)),
      config_(std::move(config)) {}

Result<std::shared_ptr<client::AppState>, Reply> CommandContext::app_state() const {
  // The state is looked up at each call, and the shared_ptr returned keeps it alive while the
  // command is suspended. When it is absent the caller gets a ready refusal, such as "command
  // `login` cannot run yet: the application state is not set up".
  auto state = app_.state().get<client::AppState>();
  if (!state) return Err(Reply::refused(missing_value_text(name_->name, "the application state")));
  return state;
}

Result<std::shared_ptr<PickedImport>, Reply> CommandContext::picked_import() const {
  auto picked = app_.state().get<PickedImport>();
  if (!picked) return Err(Reply::refused(missing_value_text(name_->name, "the picked import file")));
  return picked;
}

// There are three outcomes: an error text, an empty value when nothing was chosen, or the chosen
// path. Callers must test the result first and the value inside it second.
asio::awaitable<DialogAnswer> await_dialog(const AppHandle& app, FileDialogRequest request) {
  Runtime* runtime = Runtime::current();
  // The runtime is fetched before the dialog opens, on the task's own thread, because the callback
  // needs it later on the main thread.
  if (!runtime) throw std::logic_error("await_dialog needs a task of the runtime");
  Channel<DialogAnswer> answer(1);
  // The answer arrives on the main thread; a short task of its own hands it
  // over (the channel has room, so it never waits).
  app.dialogs().show(std::move(request),
                     [answer, runtime](DialogAnswer a) mutable { runtime->spawn(answer.send(std::move(a))); });
  auto got = co_await answer.receive();
  // Receiving nothing means that no answer can come any more; it is turned into an ordinary error
  // so that the command still replies.
  if (!got) co_return DialogAnswer(Err(std::string("the dialog closed without an answer")));
  co_return std::move(*got);
}

// ---- CommandHandlers ------------------------------------------------------------

void CommandHandlers::add(const Handler& handler) {
  if (!by_name_.emplace(handler.name->name, handler).second)
    throw std::logic_error("command " + std::string(handler.name->name) + " is wired twice");
}

// Exactly one of the two function pointers in a Handler is set here, and the dispatcher tests
// `sync` to choose between running at once and spawning a task.
void CommandHandlers::add(std::string_view name, SyncCommand command) {
  const CommandName* n = find_command_name(name);
  if (!n || n->timing != Timing::synchronous)
    throw std::logic_error(std::string(name) + " is not a synchronous command");
  add(Handler{n, command, nullptr});
}

void CommandHandlers::add(std::string_view name, AsyncCommand command) {
  const CommandName* n = find_command_name(name);
  if (!n || n->timing != Timing::asynchronous)
    throw std::logic_error(std::string(name) + " is not an asynchronous command");
  add(Handler{n, nullptr, command});
}

const CommandHandlers::Handler* CommandHandlers::find(std::string_view name) const noexcept {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

// Builds the table by value, so each call gives an independent one. A wiring mistake throws from
// here, before any command is dispatched.
CommandHandlers wired_commands() {
  CommandHandlers handlers;
  add_shell_commands(handlers);
  return handlers;
}

}  // namespace zorvic::desktop
