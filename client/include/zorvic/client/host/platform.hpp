// The host operations the client library needs from the program it runs in:
// opening a link in the browser, the clipboard, and two questions that only a
// phone host answers differently. The client never talks to the window system
// itself; the desktop application supplies `DesktopPlatform`.
//
// Every operation may be called from any thread, also from several at once
// (the main thread runs the synchronous commands, the runtime's workers the
// asynchronous ones), and none changes the implementation. Failures are plain
// texts: the caller decides what to tell the person.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

class Platform {
 public:
  virtual ~Platform() = default;

  // Hands the URL, unchanged, to the system's default handler. Returns once
  // the system has taken it or refused it; it does not wait for the browser.
  virtual Result<void, std::string> open_url(std::string_view url) const = 0;

  // Replaces the clipboard's contents with the value as plain text, marked so
  // that clipboard history tools that honour the mark do not record it.
  virtual Result<void, std::string> write_secret_to_clipboard(std::string_view value) const = 0;

  // The plain text on the clipboard now. A clipboard without text (empty, or
  // holding only a picture) is a failure, never an empty text: kNoClipboardText.
  virtual Result<SecretString, std::string> read_clipboard_text() const = 0;
  static constexpr std::string_view kNoClipboardText =
      "The clipboard contents were not available in the requested format or the clipboard is empty.";

  // Empties the clipboard of the value this application wrote. While another
  // program holds the clipboard there is nothing of ours on it, and it is left
  // alone (success).
  virtual Result<void, std::string> clear_clipboard() const = 0;

  // The host's Android package name: none except on Android.
  virtual std::optional<std::string> android_package() const { return std::nullopt; }

  // Whether the host still owes the person a return to the application after
  // a trip to the browser: false except on phones.
  virtual bool owes_return() const { return false; }

  // True while the clipboard still holds what `write_secret_to_clipboard` last
  // put there: this application still owns the clipboard and has not cleared
  // it. False once another program has taken the clipboard (the person copied
  // something elsewhere), after `clear_clipboard`, and before any write. The
  // clearing rule leaves the clipboard alone when this answers false.
  virtual bool owns_clipboard() const = 0;
};

// How the client keeps the platform: shared by `AppState` and every task that
// clears the clipboard later.
using PlatformHandle = std::shared_ptr<const Platform>;

}  // namespace zorvic::client
