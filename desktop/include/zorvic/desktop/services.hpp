// The shell's services as the rest of the program sees them, without any
// window-system type: the clipboard, the opener and the file dialogs. The
// shell supplies GTK implementations; tests supply their own.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// The system clipboard. Every operation may be called from any thread; the
// implementation serialises them.
class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  // Replaces the contents with the value as text, marked as a password
  // manager's entry so that clipboard history tools do not keep it. The value
  // is held in wiping memory only while the application owns the clipboard.
  virtual Result<void, std::string> write_concealed(std::string_view value) = 0;
  // The text on the clipboard now.
  virtual Result<SecretString, std::string> read_text() = 0;
  // Gives up the value this application wrote, if it still owns the clipboard.
  virtual Result<void, std::string> clear() = 0;
  // True while the clipboard still holds the value last written.
  virtual bool owns_written_value() const = 0;
};

// Opens a URL with the system's default handler; never through a shell.
class OpenerService {
 public:
  virtual ~OpenerService() = default;
  virtual Result<void, std::string> open(std::string_view url) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "csv", "json"
};

struct FileDialogRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title;
  std::string default_name;  // save only
  std::vector<FileFilter> filters;
};

// The chosen file, none when the person cancelled, or the shell's error text.
using DialogAnswer = Result<std::optional<std::filesystem::path>, std::string>;
using DialogCompletion = std::function<void(DialogAnswer)>;

// Shows one dialog; called on the main thread; calls `done` once, on the main
// thread, when the dialog has closed.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual void show(const FileDialogRequest& request, DialogCompletion done) = 0;
};

// Run on the main thread when a file dialog opens and when it closes, so that
// the client can tell a dialog from the person leaving the window.
struct DialogHooks {
  std::function<void()> on_open;
  std::function<void()> on_close;
};

// The file dialogs, for commands on any thread. A save dialog asks before it
// lets the person pick an existing file.
class DialogService {
 public:
  DialogService(std::shared_ptr<DialogBackend> backend, MainThreadPoster post);

  // Set once the client state exists (the dialogs may be shown before).
  void set_hooks(DialogHooks hooks);

  // Shows the dialog on the main thread. `done` runs once, on the main
  // thread, after the close hook: keep it short (hand the answer over to
  // the task that waits, e.g. by posting to its executor).
  void show(FileDialogRequest request, DialogCompletion done);
  // The same, for a caller that waits on a future. Never wait on the main
  // thread: the dialog needs it.
  std::future<DialogAnswer> show(FileDialogRequest request);

  // How many dialogs are open now (main thread).
  int open_count() const { return open_; }

 private:
  std::shared_ptr<DialogBackend> backend_;
  MainThreadPoster post_;
  DialogHooks hooks_;
  int open_ = 0;
};

}  // namespace zorvic::desktop
