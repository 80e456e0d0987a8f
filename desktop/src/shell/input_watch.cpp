/*
 * Listens to GTK's general "event" signal on the window and the page views, reduces each event to
 * the filter's few kinds, and reports those the filter counts.
 */
#include "input_watch.hpp"

#include <utility>

namespace zorvic::desktop {
namespace {

InputFilter::Event event_of(GdkEvent* event) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS: return InputFilter::Event::key_press;
    case GDK_BUTTON_PRESS: return InputFilter::Event::button_press;
    case GDK_SCROLL: return InputFilter::Event::scroll;
    case GDK_TOUCH_BEGIN: return InputFilter::Event::touch_begin;
    // Key releases, pointer motion and the extra double-click event land here.
    default: return InputFilter::Event::other;
  }
}

}  // namespace

InputWatch::InputWatch(InputFilter& filter, std::function<void()> counted)
    : filter_(filter), counted_(std::move(counted)) {}

void InputWatch::watch_window(GtkWidget* window) {
  // GTK keeps a bare pointer to this object, so it must outlive the signal connection.
  g_signal_connect(window, "event", G_CALLBACK(on_window_event), this);
}

void InputWatch::watch_page(GtkWidget* view) { g_signal_connect(view, "event", G_CALLBACK(on_page_event), this); }

gboolean InputWatch::on_window_event(GtkWidget*, GdkEvent* event, gpointer self) {
  static_cast<InputWatch*>(self)->note(InputFilter::Where::window, event);
  return FALSE;
}

gboolean InputWatch::on_page_event(GtkWidget*, GdkEvent* event, gpointer self) {
  static_cast<InputWatch*>(self)->note(InputFilter::Where::page, event);
  return FALSE;
}

void InputWatch::note(InputFilter::Where where, GdkEvent* event) {
  // The filter sees the event even without a callback; calling an empty std::function would throw.
  if (filter_.note(where, event_of(event)) && counted_) counted_();
}

}  // namespace zorvic::desktop
