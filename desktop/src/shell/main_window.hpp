// Window "main": opened at once, empty, in the page's ground colour, and the
// web context its views of the page share.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "gtk_services.hpp"
#include "zorvic/desktop/context.hpp"

namespace zorvic::desktop {

struct MainWindow {
  GtkWindow* window = nullptr;
  GdkRGBA ground{};  // the page's ground colour, as the desktop's theme picks it
};

// Makes window "main" as the context describes it, not shown yet. The file
// dialogs open over it.
MainWindow make_main_window(const ApplicationContext& context, gtk::GtkDialogBackend& dialogs);

// Shows the window and returns once it has been drawn: the person sees the
// window at once, while the webview, its processes and the page are still
// starting.
void show_drawn(GtkWindow* window);

// The web context of the page's views: its files served from the context, its
// storage in a folder of its own in the data directory (in memory only when
// there is none), its web processes sandboxed, nothing downloaded.
WebKitWebContext* make_web_context(std::shared_ptr<const ApplicationContext> context);

}  // namespace zorvic::desktop
