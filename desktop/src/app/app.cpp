#include "zorvic/desktop/app.hpp"

#include "zorvic/desktop/client_setup.hpp"
#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/desktop_platform.hpp"
#include "zorvic/desktop/shell.hpp"

#ifndef ZORVIC_DEFAULT_SERVER
#error "the build sets ZORVIC_DEFAULT_SERVER, the built-in default server's address"
#endif
#ifndef ZORVIC_EARLIER_DEFAULT_SERVER
#error "the build sets ZORVIC_EARLIER_DEFAULT_SERVER, the default server of earlier versions"
#endif

namespace zorvic::desktop {

// The table generated at build time from desktop/ui/.
AssetTable shipped_assets();

namespace {

// Made by `setup_app`, used by `dispatch_command`; both on the main thread.
std::shared_ptr<Dispatcher> dispatcher;

// The page's commands. None can come before set-up has finished; should one,
// a known name is refused as not set up yet rather than as unknown.
bool dispatch_command(CommandCall call) {
  if (dispatcher) return dispatcher->dispatch(std::move(call));
  const CommandName* known = find_command_name(call.name);
  if (!known) return false;
  call.responder.reject_text(missing_value_text(known->name, "the application state"));
  return true;
}

}  // namespace

void run() {
  Program program;
  program.assets = shipped_assets();
  program.on_window_event = on_window_event;
  program.setup = setup_app;
  program.dispatch = dispatch_command;
  program.vault_shown = vault_shown;
  run_program(std::move(program));
}

Result<void, std::string> setup_app(const AppHandle& app) {
  auto dir = prepare_data_dir(app.context().identifier);
  if (!dir) return Err(std::move(dir).error());

  ClientSetup setup;
  setup.data_dir = *dir;
  setup.platform = std::make_shared<DesktopPlatform>(app);
  setup.default_server = ZORVIC_DEFAULT_SERVER;
  setup.earlier_default_server = ZORVIC_EARLIER_DEFAULT_SERVER;
  auto made = set_up_client(app, std::move(setup));
  if (!made) return Err(std::move(made).error());
  dispatcher = std::move(*made);
  return Ok();
}

void on_window_event(const AppHandle& app, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::focus_lost) on_focus_lost(app);
  else if (event.kind == WindowEvent::Kind::input) on_input(app);
}

}  // namespace zorvic::desktop
