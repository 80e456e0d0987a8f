// The GTK implementations of the shell's services. Main-thread objects;
// their public operations may be called from any thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "zorvic/desktop/services.hpp"

namespace zorvic::desktop::gtk {

// The CLIPBOARD selection. A written value is offered as text and with the
// target "x-kde-passwordManagerHint" = "secret"; it is held in wiping memory
// until GTK lets go of it (another program took the clipboard, or it was
// cleared). It is never handed to a clipboard manager to keep after exit.
class GtkClipboardService final : public ClipboardService {
 public:
  GtkClipboardService();  // main thread, after the display is open
  Result<void, std::string> write_concealed(std::string_view value) override;
  Result<SecretString, std::string> read_text() override;
  Result<void, std::string> clear() override;
  bool owns_written_value() const override { return owned_.load(); }

 private:
  struct Held;
  static void get_func(GtkClipboard*, GtkSelectionData*, guint info, gpointer data);
  static void clear_func(GtkClipboard*, gpointer data);
  Result<void, std::string> write_on_main(const SecretString& value);

  GtkClipboard* clipboard_ = nullptr;
  std::string unavailable_;  // why there is no clipboard, when there is none
  Held* held_ = nullptr;     // main thread only
  std::atomic<bool> owned_{false};
};

class GioOpener final : public OpenerService {
 public:
  Result<void, std::string> open(std::string_view url) override;
};

// File dialogs as GtkFileChooserNative, modal to the main window.
class GtkDialogBackend final : public DialogBackend {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void show(const FileDialogRequest& request, DialogCompletion done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace zorvic::desktop::gtk
