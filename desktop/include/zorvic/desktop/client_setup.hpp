// Set-up of the client behind the shell, without any display: the client
// state on its data directory, the picked import file, the file dialogs
// counted as the application's own, the runtime and the dispatcher. The
// application's `setup_app` and the headless command driver both use it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "zorvic/client/host/platform.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/dispatcher.hpp"
#include "zorvic/result.hpp"

namespace zorvic::desktop {

struct ClientSetup {
  std::filesystem::path data_dir;  // must exist
  client::PlatformHandle platform;
  std::string default_server;
  std::string earlier_default_server;
  std::shared_ptr<const Clock> clock;  // none: the system clocks
  std::size_t worker_threads = 4;
  std::size_t blocking_threads = 8;
};

// Builds the client state (failing with its I/O error's text), hands it and
// then an empty `PickedImport` to the state manager, lets every file dialog
// raise the state's count of open dialogs while it is open (the blur lock
// waits for them), starts the runtime and answers the dispatcher over them.
Result<std::shared_ptr<Dispatcher>, std::string> set_up_client(const AppHandle& app, ClientSetup setup);

// The window lost focus: the blur lock rule, once the client state exists.
void on_focus_lost(const AppHandle& app);
// The person used the window: counts as activity (after the idle rule).
void on_input(const AppHandle& app);
// Where the session stands, after the idle rule, and the passphrases refused
// on the way to unlocking it; nothing before set-up.
VaultSeen vault_shown(const AppHandle& app);

}  // namespace zorvic::desktop
