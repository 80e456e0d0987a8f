#include "main_window.hpp"

#include <cstdio>

#include "page_files.hpp"
#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/window_look.hpp"

namespace zorvic::desktop {
namespace {

// The desktop's appearance as the webview reads it for the page's
// prefers-color-scheme.
DesktopAppearance desktop_appearance(GtkWidget* widget) {
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  DesktopAppearance a{prefer_dark != FALSE, g_getenv("GTK_THEME"), theme_name};
  // Only the answer is kept: the name is freed below.
  DesktopAppearance decided{appearance_is_dark(a), nullptr, nullptr};
  g_free(theme_name);
  return decided;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

MainWindow make_main_window(const ApplicationContext& c, gtk::GtkDialogBackend& dialogs) {
  const WindowConfig& w = c.main_window;
  MainWindow made;
  GtkWindow* window = made.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(c.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);

  const Rgb ground = start_ground(desktop_appearance(GTK_WIDGET(window)));
  made.ground = GdkRGBA{ground.r / 255.0, ground.g / 255.0, ground.b / 255.0, 1.0};
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", ground.r, ground.g, ground.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  dialogs.set_parent(window);
  return made;
}

void show_drawn(GtkWindow* window) {
  // Shown and drawn once before the rest of start-up, with a bound in case no
  // drawing comes (a window manager that holds the window back).
  bool drawn = false, waited = false;
  const gulong on_draw =
      g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer done) -> gboolean {
                               *static_cast<bool*>(done) = true;
                               return FALSE;
                             }),
                             &drawn);
  const guint bound = g_timeout_add(
      250,
      [](gpointer done) -> gboolean {
        *static_cast<bool*>(done) = true;
        return G_SOURCE_REMOVE;
      },
      &waited);
  gtk_widget_show(GTK_WIDGET(window));
  while (!drawn && !waited) gtk_main_iteration_do(TRUE);
  g_signal_handler_disconnect(window, on_draw);
  if (!waited) g_source_remove(bound);
}

WebKitWebContext* make_web_context(std::shared_ptr<const ApplicationContext> context) {
  // The web view's own storage (local storage, HSTS and the like) goes in a
  // folder of its own inside the data directory, never beside the client's
  // files; with no data directory it is kept in memory only. Its web
  // processes run in WebKit's sandbox (bubblewrap, with D-Bus through
  // xdg-dbus-proxy).
  WebKitWebsiteDataManager* storage = nullptr;
  if (auto data = resolve_data_dir(context->identifier)) {
    const auto folder = *data / kWebKitDataFolder;
    if (create_data_dir(folder))
      storage = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "hsts-cache-directory",
                                                folder.c_str(), nullptr);
  }
  if (!storage) storage = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  serve_page_files(web, std::move(context));
  g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
  return web;
}

}  // namespace zorvic::desktop
