// The desktop shell: one window "main" showing the embedded page in a
// webview, the page's channel to the native commands, and the clipboard,
// opener and dialog services, on GTK 3 and WebKitGTK. Nothing here exposes a
// GTK type.
#pragma once

#include <memory>
#include <string>

#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/desktop/context.hpp"

namespace zorvic::desktop {

// What a program hands the start-up: its embedded files and its handlers.
struct Program {
  AssetTable assets;
  WindowEventHandler on_window_event;
  SetupHook setup;
  CommandHandler dispatch;
  VaultProbe vault_shown;
};

// The whole life of the process: installs logging, builds the application
// context on its own thread, opens the display, creates the services and
// window "main" (which starts loading the page), runs `setup`, then the event
// loop. Key presses, clicks and scrolls in the window reach
// `on_window_event` as input. When `vault_shown` reports that the vault has
// locked, the page is told at once (it shows the lock screen, whether or not
// the window is in front). After every way out of a signed-in session (the
// vault locked, signed out, the session ended), and after each passphrase
// refused while it stays locked, a fresh page loaded behind the shown one in
// a new web process takes its place once it shows the same screen, with the
// shown one's notice carried over, while the person is not using it; the old
// page's process ends, taking everything the page held in memory with it.
// Ends the process: status 0 when the window has closed, 101 when start-up
// fails (see startup.hpp).
[[noreturn]] void run_program(Program program);

}  // namespace zorvic::desktop
