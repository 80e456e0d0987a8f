/*
 * Shows native open and save dialogs without blocking. show builds the dialog and returns at once;
 * the answer comes later through on_response, which calls the completion given to show. A Pending
 * object on the heap carries the dialog and that completion from one to the other.
 */
#include <string>

#include "gtk_services.hpp"

namespace zorvic::desktop::gtk {
namespace {

// "csv" matches "*.[cC][sS][vV]": GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string p = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else {
      // Characters other than ASCII letters stay as they are: "mp3" becomes "*.[mM][pP]3".
      p += c;
    }
  }
  return p;
}

// Owned by the signal connection in effect: show allocates it and on_response deletes it after one
// response.
struct Pending {
  GtkFileChooserNative* dialog;
  DialogCompletion done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // An empty path, not an error, is the answer when the person cancels or closes the dialog.
  DialogAnswer answer = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    // GIO gives no path for a location without a local one, such as some network places.
    if (path) answer = std::optional<std::filesystem::path>(std::filesystem::path(path));
    else answer = Err(std::string("the chosen location is not a file on this computer"));
    g_free(path);
    if (file) g_object_unref(file);
  }
  // Moved out first, so that the dialog and Pending are already released when the completion runs.
  DialogCompletion done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  done(std::move(answer));
}

}  // namespace

void GtkDialogBackend::show(const FileDialogRequest& request, DialogCompletion done) {
  bool save = request.kind == FileDialogRequest::Kind::save;
  std::string title = !request.title.empty() ? request.title : save ? "Save File" : "Open File";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent_, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // In the home folder, not wherever the program was started from.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }
  auto* pending = new Pending{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zorvic::desktop::gtk
