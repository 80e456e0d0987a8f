// The zorvic desktop application: its start-up, its set-up hook and its
// window-event handler.
#pragma once

#include "zorvic/desktop/app_handle.hpp"

namespace zorvic::desktop {

// The process entry's only call; never returns.
[[noreturn]] void run();

// Resolves and creates the data directory, builds the host platform and the
// client state and hands them to the state manager.
Result<void, std::string> setup_app(const AppHandle& app);

// Applies the lock-on-blur rule when the window loses focus and counts the
// person's input as activity; does nothing while the client state is not
// there yet.
void on_window_event(const AppHandle& app, const WindowEvent& event);

}  // namespace zorvic::desktop
