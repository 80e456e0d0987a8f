// The person's input in the window, as GTK delivers it, fed to the input
// filter (input_filter.hpp); none of it is consumed.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "zorvic/desktop/input_filter.hpp"

namespace zorvic::desktop {

class InputWatch {
 public:
  // `counted` runs after each event that counts as input.
  InputWatch(InputFilter& filter, std::function<void()> counted);
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  // The window itself, and each view of the page in it.
  void watch_window(GtkWidget* window);
  void watch_page(GtkWidget* view);

  const InputFilter& filter() const { return filter_; }

 private:
  static gboolean on_window_event(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_page_event(GtkWidget*, GdkEvent* event, gpointer self);
  void note(InputFilter::Where where, GdkEvent* event);

  InputFilter& filter_;
  std::function<void()> counted_;
};

}  // namespace zorvic::desktop
