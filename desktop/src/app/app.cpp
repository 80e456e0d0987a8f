#include "zorvic/desktop/app.hpp"

#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/desktop_platform.hpp"
#include "zorvic/desktop/picked_import.hpp"
#include "zorvic/desktop/shell.hpp"

namespace zorvic::desktop {

// The table generated at build time from desktop/ui/.
AssetTable shipped_assets();

void run() {
  Program program;
  program.assets = shipped_assets();
  program.on_window_event = on_window_event;
  program.setup = setup_app;
  // TODO(dispatcher): program.dispatch = dispatch_command; until the command
  // dispatcher exists every call is answered "Command {name} not found".
  run_program(std::move(program));
}

Result<void, std::string> setup_app(const AppHandle& app) {
  auto dir = resolve_data_dir(app.context().identifier);
  if (!dir) return Err(std::move(dir).error());
  if (auto made = create_data_dir(*dir); !made) return Err(std::move(made).error());

  PlatformHandle platform = std::make_shared<DesktopPlatform>(app);
  // TODO(client state): build the client state here, before the picked
  // import, and let the file dialogs raise its "dialogs open" count:
  //   auto state = client::AppState::create({.data_dir = *dir, .platform = platform, ...});
  //   if (!state) return Err(state.error() text);
  //   app.state().manage(*state);
  //   app.dialogs().set_hooks({[s = *state] { ++s->dialogs_open; },
  //                            [s = *state] { --s->dialogs_open; }});
  // It reads "known_keys.json" and "settings.json" (and the others) there.
  (void)platform;
  app.state().manage(std::make_shared<PickedImport>());
  return Ok();
}

void on_window_event(const AppHandle& app, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::focus_lost) return;
  (void)app;
  // TODO(client state): a loss of focus applies the lock-on-blur rule, and
  // only once the client state is there:
  //   if (auto state = app.state().get<AppState>()) lock_on_blur(*state);
}

}  // namespace zorvic::desktop
