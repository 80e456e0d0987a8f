#include <cstring>

#include "gtk_services.hpp"
#include "zorvic/client/host/platform.hpp"
#include "main_thread.hpp"

namespace zorvic::desktop::gtk {
namespace {

constexpr std::string_view kEmpty = zorvic::client::Platform::kNoClipboardText;
constexpr char kUnsupported[] = "The selected clipboard is not supported with the current system configuration.";
constexpr char kUnknown[] = "Unknown error while interacting with the clipboard: ";

constexpr char kHintTarget[] = "x-kde-passwordManagerHint";
constexpr char kHintValue[] = "secret";
enum : guint { kInfoText = 1, kInfoHint = 2 };

// Copies clipboard text that GTK handed over into wiping memory and wipes
// GTK's buffer. The buffer is ours to change: GTK allocated it for this
// answer and frees it right after.
SecretString take_text(const gchar* text) {
  SecretString out(text);
  wipe(const_cast<gchar*>(text), std::strlen(text));
  return out;
}

}  // namespace

struct GtkClipboardService::Held {
  GtkClipboardService* owner;
  SecretString value;
};

GtkClipboardService::GtkClipboardService() {
  GdkDisplay* display = gdk_display_get_default();
  if (display) clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard_) unavailable_ = kUnsupported;
}

void GtkClipboardService::get_func(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  auto* held = static_cast<Held*>(data);
  if (info == kInfoHint) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kHintValue), sizeof kHintValue - 1);
    return;
  }
  gtk_selection_data_set_text(selection, held->value.c_str(), static_cast<gint>(held->value.size()));
}

void GtkClipboardService::clear_func(GtkClipboard*, gpointer data) {
  // Another program took the clipboard, or this one cleared or replaced it.
  auto* held = static_cast<Held*>(data);
  GtkClipboardService* self = held->owner;
  if (self->held_ == held) {
    self->held_ = nullptr;
    self->owned_.store(false);
  }
  delete held;  // wipes the value
}

Result<void, std::string> GtkClipboardService::write_on_main(const SecretString& value) {
  if (!clipboard_) return Err(unavailable_);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kInfoText);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kHintTarget), 0, kInfoHint);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);

  auto* held = new Held{this, value};
  // Replacing our own earlier value runs clear_func for it first.
  gboolean ok = gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(n), get_func, clear_func, held);
  gtk_target_table_free(targets, n);
  if (!ok) {
    delete held;
    return Err(std::string(kUnknown) + "gtk_clipboard_set_with_data returned false");
  }
  held_ = held;
  owned_.store(true);
  return Ok();
}

Result<void, std::string> GtkClipboardService::write_concealed(std::string_view value) {
  SecretString copy(value);
  return call_on_main<Result<void, std::string>>([this, &copy] { return write_on_main(copy); });
}

Result<SecretString, std::string> GtkClipboardService::read_text() {
  using Answer = Result<SecretString, std::string>;
  if (on_main_thread()) {
    if (!clipboard_) return Err(unavailable_);
    if (held_) return held_->value;  // what the clipboard serves now
    // Another program holds it; GTK waits for its answer in a nested loop.
    gchar* text = gtk_clipboard_wait_for_text(clipboard_);
    if (!text) return Err(std::string(kEmpty));
    SecretString taken = take_text(text);
    g_free(text);
    return taken;
  }
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  post_to_main([this, promise] {
    if (!clipboard_) return promise->set_value(Err(unavailable_));
    if (held_) return promise->set_value(Answer(held_->value));
    auto* p = new std::shared_ptr<std::promise<Answer>>(promise);
    gtk_clipboard_request_text(
        clipboard_,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* pp = static_cast<std::shared_ptr<std::promise<Answer>>*>(data);
          if (text) (*pp)->set_value(Answer(take_text(text)));  // GTK frees the text after this call
          else (*pp)->set_value(Err(std::string(kEmpty)));
          delete pp;
        },
        p);
  });
  return future.get();
}

Result<void, std::string> GtkClipboardService::clear() {
  return call_on_main<Result<void, std::string>>([this]() -> Result<void, std::string> {
    if (!clipboard_) return Err(unavailable_);
    // Only our own value is taken off; what another program put there stays.
    if (held_) gtk_clipboard_clear(clipboard_);
    return Ok();
  });
}

}  // namespace zorvic::desktop::gtk
