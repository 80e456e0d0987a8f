#include "zorvic/desktop/client_setup.hpp"

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/session/lock_rules.hpp"
#include "zorvic/desktop/picked_import.hpp"

namespace zorvic::desktop {

Result<std::shared_ptr<Dispatcher>, std::string> set_up_client(const AppHandle& app, ClientSetup setup) {
  client::AppConfig config;
  config.data_dir = setup.data_dir;
  config.platform = setup.platform;
  config.clock = setup.clock;
  config.default_server = setup.default_server;
  config.earlier_default_server = setup.earlier_default_server;
  auto state = client::AppState::create(std::move(config));
  if (!state) return Err(state.error().text());

  auto runtime = std::make_shared<Runtime>(setup.worker_threads, setup.blocking_threads);
  if (auto started = runtime->start(); !started) return Err("the runtime could not start: " + started.error());

  app.state().manage(*state);
  app.state().manage(std::make_shared<PickedImport>());
  // A file dialog takes the focus from the window; it must not lock the vault.
  // The dialogs belong to the application, which holds the state: the hooks
  // only refer to it.
  std::weak_ptr<client::AppState> counted = *state;
  app.dialogs().set_hooks({[counted] {
                             if (auto s = counted.lock()) client::dialog_opened(*s);
                           },
                           [counted] {
                             if (auto s = counted.lock()) client::dialog_closed(*s);
                           }});

  return std::make_shared<Dispatcher>(app, std::move(runtime),
                                      DispatchConfig{setup.default_server, app.context().version});
}

void on_focus_lost(const AppHandle& app) {
  if (auto state = app.state().get<client::AppState>()) client::lock_on_blur(*state);
}

void on_input(const AppHandle& app) {
  if (auto state = app.state().get<client::AppState>()) client::note_input(*state);
}

VaultSeen vault_shown(const AppHandle& app) {
  auto state = app.state().get<client::AppState>();
  if (!state) return {};
  const std::uint64_t refused = client::unlocks_refused(*state);
  // Read before the status: an opening between the two is then seen now as
  // an open vault, or at the next ask as an opening.
  const std::uint64_t opened = client::vaults_opened(*state);
  switch (client::vault_status_now(*state)) {
    case client::VaultStatus::open: return {VaultShown::open, refused, opened};
    case client::VaultStatus::locked: return {VaultShown::locked, refused, opened};
    case client::VaultStatus::signed_out: break;
  }
  return {VaultShown::nothing, refused, opened};
}

}  // namespace zorvic::desktop
