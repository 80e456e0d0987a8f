// The end-to-end test's program: the real application (its embedded page, its
// start-up, its dispatcher and the GTK/WebKitGTK shell) signing in to a vault
// server named on the command line, plus what only a test needs: each line on
// standard input is the body of an async JavaScript function, run in the page,
// and its result is written back as "RESULT <json>" or "ERROR <text>". The
// shipped program has no such door. The line "snapshot <file>" writes what
// the window shows to a PNG file instead; "resize <width> <height>" sizes the
// window; "away" gives the keyboard focus to another window and "back" returns
// it; "chooser" answers the folder an open file dialog shows and cancels it
// (null while there is none); "calls <command>" answers how many times the
// page has called that command so far; "release" answers the calls of
// "test_hold" waiting (and how many there were); "differ <a.png> <b.png>"
// answers the share of pixels (0 to 1) in which two pictures of the same size
// differ.
// With --hold-modules the page's modules wait: the document is shown and its
// classic scripts run, and the modules load once the page calls
// window.__zorvicTestReleaseModules() (tests/window/held/app.js).
// Three commands exist for the page here only: "test_unkept" is taken and its
// call dropped unanswered, "test_answer_later" is answered true after `ms`
// milliseconds (a call in flight while the page goes away), and "test_hold"
// is answered true when the order "release" comes (a call in flight for as
// long as a test needs one).
//
// With --manual-clock the client reads a clock that stands still until the
// line "advance <seconds>" moves it (both its readings), so that a test of
// what happens after so many seconds of idleness decides when they have
// passed, whatever the machine's speed; "probes" answers how many times the
// shell has asked where the vault stands (it asks once a second). With
// --hold-modules the page's entry module waits for the test before it loads.
//
//   zorvic-desktop-window-test --server http://127.0.0.1:PORT [--manual-clock | --hold-modules]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zorvic/clock.hpp"
#include "zorvic/desktop/app.hpp"
#include "zorvic/desktop/client_setup.hpp"
#include "zorvic/desktop/commands.hpp"
#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/desktop_platform.hpp"
#include "zorvic/desktop/shell.hpp"

namespace zorvic::desktop {
AssetTable shipped_assets();
AssetTable held_assets();
}// namespace zorvic::desktop

using namespace zorvic;
using namespace zorvic::desktop;

namespace {

std::string server;
std::shared_ptr<Dispatcher> dispatcher;
// The client's clock with --manual-clock; none: the system clocks.
std::shared_ptr<ManualClock> manual_clock;
// How many times the shell has asked where the vault stands.
long probes = 0;
// How many times the page has called each command.
std::map<std::string, long, std::less<>> calls;
// The calls of "test_hold" not answered yet.
std::vector<Responder> held;

void say(std::string_view what, std::string_view text) {
  std::string line(what);
  line += ' ';
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The view of the page that the window shows: the one drawn in full (a fresh
// page loading behind it after a lock is not drawn until it takes its place).
WebKitWebView* page_view() {
  GList* all = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (!child || !GTK_IS_CONTAINER(child)) continue;
    GList* layers = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = layers; c; c = c->next)
      if (WEBKIT_IS_WEB_VIEW(c->data) && gtk_widget_get_opacity(GTK_WIDGET(c->data)) == 1.0)
        found = WEBKIT_WEB_VIEW(c->data);
    g_list_free(layers);
  }
  g_list_free(all);
  return found;
}

void run_in_page(WebKitWebView* view, std::string body);

// A script that a page the window no longer shows cut off (a fresh page took
// its place after a lock) runs again in the page shown, as a person would do
// again what they did as the page went.
void on_result(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> body(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value && page_view() && page_view() != WEBKIT_WEB_VIEW(view)) {
    if (error) g_error_free(error);
    run_in_page(page_view(), std::move(*body));
    return;
  }
  if (!value) {
    say("ERROR", error ? error->message : "no result");
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  say("RESULT", json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<char, decltype(&g_free)> file(static_cast<char*>(data), g_free);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    say("ERROR", error ? error->message : "no snapshot");
    if (error) g_error_free(error);
    return;
  }
  const cairo_status_t written = cairo_surface_write_to_png(surface, file.get());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    say("ERROR", cairo_status_to_string(written));
    return;
  }
  say("RESULT", "true");
}

// The window that takes the focus away from the page's window.
GtkWidget* elsewhere = nullptr;

GtkWindow* page_window() {
  WebKitWebView* view = page_view();
  return view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
}

// Answers true once `window` has the keyboard focus, or false after 5 s.
void say_when_active(GtkWindow* window) {
  for (int i = 0; i < 500 && !gtk_window_is_active(window); ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10000);
  }
  say("RESULT", gtk_window_is_active(window) ? "true" : "false");
}

// The folder of the file dialog on screen, as JSON; the dialog is cancelled.
void answer_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  if (!found) {
    say("RESULT", "null");
    return;
  }
  // The folder is set once the dialog has read it: until then the answer is null.
  char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(found));
  if (!folder) {
    say("RESULT", "null");
    return;
  }
  std::string json = "\"";
  for (const char* c = folder; *c; ++c) {
    if (*c == '"' || *c == '\\') json += '\\';
    json += *c;
  }
  json += '"';
  g_free(folder);
  say("RESULT", json);
  gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
}

// The share of pixels in which two PNG files of the same size differ, any
// channel by more than a few steps (the edges of text are drawn alike but not
// always to the same value).
void differ(const std::string& a, const std::string& b) {
  cairo_surface_t* one = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* two = cairo_image_surface_create_from_png(b.c_str());
  const int width = cairo_image_surface_get_width(one);
  const int height = cairo_image_surface_get_height(one);
  if (cairo_surface_status(one) != CAIRO_STATUS_SUCCESS || cairo_surface_status(two) != CAIRO_STATUS_SUCCESS ||
      width != cairo_image_surface_get_width(two) || height != cairo_image_surface_get_height(two) || width == 0 ||
      height == 0) {
    say("ERROR", "the pictures cannot be read or are not the same size");
  } else {
    cairo_surface_flush(one);
    cairo_surface_flush(two);
    long differing = 0;
    for (int y = 0; y < height; ++y) {
      const unsigned char* p = cairo_image_surface_get_data(one) + y * cairo_image_surface_get_stride(one);
      const unsigned char* q = cairo_image_surface_get_data(two) + y * cairo_image_surface_get_stride(two);
      for (int x = 0; x < width * 4; x += 4) {
        bool same = true;
        for (int c = 0; c < 4; ++c) same = same && std::abs(p[x + c] - q[x + c]) <= 8;
        if (!same) ++differing;
      }
    }
    say("RESULT", std::to_string(static_cast<double>(differing) / (static_cast<double>(width) * height)));
  }
  cairo_surface_destroy(one);
  cairo_surface_destroy(two);
}

gboolean on_order(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
  std::string body(line, length);
  g_free(line);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (body == "close") {
    if (WebKitWebView* view = page_view()) gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    return G_SOURCE_REMOVE;
  }
  WebKitWebView* view = page_view();
  if (!view) {
    say("ERROR", "no page view");
    return G_SOURCE_CONTINUE;
  }
  if (body.starts_with("resize ")) {
    int width = 0;
    int height = 0;
    if (std::sscanf(body.c_str(), "resize %d %d", &width, &height) != 2 || width <= 0 || height <= 0) {
      say("ERROR", "resize <width> <height>");
      return G_SOURCE_CONTINUE;
    }
    gtk_window_resize(page_window(), width, height);
    say("RESULT", "true");
    return G_SOURCE_CONTINUE;
  }
  if (body == "away") {
    if (!elsewhere) {
      elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(elsewhere), 100, 100);
    }
    gtk_widget_show(elsewhere);
    gtk_window_present(GTK_WINDOW(elsewhere));
    say_when_active(GTK_WINDOW(elsewhere));
    return G_SOURCE_CONTINUE;
  }
  if (body == "back") {
    if (elsewhere) gtk_widget_hide(elsewhere);
    gtk_window_present(page_window());
    say_when_active(page_window());
    return G_SOURCE_CONTINUE;
  }
  if (body == "chooser") {
    answer_chooser();
    return G_SOURCE_CONTINUE;
  }
  constexpr std::string_view kAdvance = "advance ";
  if (body.starts_with(kAdvance)) {
    const std::string_view digits = std::string_view(body).substr(kAdvance.size());
    long seconds = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (!manual_clock || error != std::errc() || end != digits.data() + digits.size() || seconds < 0) {
      say("ERROR", "advance <seconds>, with --manual-clock");
      return G_SOURCE_CONTINUE;
    }
    manual_clock->advance(std::chrono::seconds(seconds));
    say("RESULT", "true");
    return G_SOURCE_CONTINUE;
  }
  if (body == "probes") {
    say("RESULT", std::to_string(probes));
    return G_SOURCE_CONTINUE;
  }
  if (body == "release") {
    for (const Responder& r : held) r.resolve(SecretString("true"));
    say("RESULT", std::to_string(held.size()));
    held.clear();
    return G_SOURCE_CONTINUE;
  }
  constexpr std::string_view kCalls = "calls ";
  if (body.starts_with(kCalls)) {
    const auto seen = calls.find(std::string_view(body).substr(kCalls.size()));
    say("RESULT", std::to_string(seen == calls.end() ? 0 : seen->second));
    return G_SOURCE_CONTINUE;
  }
  constexpr std::string_view kDiffer = "differ ";
  if (body.starts_with(kDiffer)) {
    const std::string files = body.substr(kDiffer.size());
    const auto space = files.find(' ');
    if (space == std::string::npos) {
      say("ERROR", "differ <a.png> <b.png>");
      return G_SOURCE_CONTINUE;
    }
    differ(files.substr(0, space), files.substr(space + 1));
    return G_SOURCE_CONTINUE;
  }
  constexpr std::string_view kSnapshot = "snapshot ";
  if (body.starts_with(kSnapshot)) {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, g_strdup(body.c_str() + kSnapshot.size()));
    return G_SOURCE_CONTINUE;
  }
  run_in_page(view, std::move(body));
  return G_SOURCE_CONTINUE;
}

void run_in_page(WebKitWebView* view, std::string body) {
  auto* kept = new std::string(std::move(body));
  webkit_web_view_call_async_javascript_function(view, kept->c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_result,
                                                 kept);
}

Result<void, std::string> setup(const AppHandle& app) {
  auto dir = prepare_data_dir(app.context().identifier);
  if (!dir) return Err(std::move(dir).error());
  ClientSetup client;
  client.data_dir = *dir;
  client.platform = std::make_shared<DesktopPlatform>(app);
  client.default_server = server;
  client.earlier_default_server = server;
  if (manual_clock) client.clock = manual_clock;
  auto made = set_up_client(app, std::move(client));
  if (!made) return Err(std::move(made).error());
  dispatcher = std::move(*made);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_order, nullptr);
  g_io_channel_unref(in);
  say("READY", "");
  return Ok();
}

bool dispatch(CommandCall call) {
  ++calls[call.name];
  if (call.name == "test_unkept") return true;
  if (call.name == "test_hold") {
    held.push_back(call.responder);
    return true;
  }
  if (call.name == "test_answer_later") {
    // {"ms": N}
    const std::string_view args = call.args_json.view();
    const auto digits = std::min(args.find_first_of("0123456789"), args.size());
    guint ms = 0;
    std::from_chars(args.data() + digits, args.data() + args.size(), ms);
    g_timeout_add(
        ms,
        [](gpointer held) -> gboolean {
          std::unique_ptr<Responder> responder(static_cast<Responder*>(held));
          responder->resolve(SecretString("true"));
          return G_SOURCE_REMOVE;
        },
        new Responder(call.responder));
    return true;
  }
  if (dispatcher) return dispatcher->dispatch(std::move(call));
  return false;
}

VaultSeen counted_vault_shown(const AppHandle& app) {
  ++probes;
  return vault_shown(app);
}

}  // namespace

// The shipped files, the entry module served as "/app-held.js" and the
// stand-in that waits for the test in its place.
std::vector<Asset> holding_modules() {
  std::vector<Asset> table(shipped_assets().begin(), shipped_assets().end());
  for (Asset& a : table)
    if (a.key == "/app.js") a.key = "/app-held.js";
  for (const Asset& a : held_assets()) table.push_back(a);
  return table;
}

int main(int argc, char** argv) {
  const bool manual = argc == 4 && std::strcmp(argv[3], "--manual-clock") == 0;
  const bool hold = argc == 4 && std::strcmp(argv[3], "--hold-modules") == 0;
  if ((argc != 3 && !manual && !hold) || std::strcmp(argv[1], "--server") != 0) {
    std::fprintf(stderr, "usage: zorvic-desktop-window-test --server URL [--manual-clock | --hold-modules]\n");
    return 2;
  }
  server = argv[2];
  if (manual) manual_clock = std::make_shared<ManualClock>();
  static const std::vector<Asset> held = hold ? holding_modules() : std::vector<Asset>{};
  Program program;
  program.assets = hold ? AssetTable(held) : shipped_assets();
  program.on_window_event = on_window_event;
  program.setup = setup;
  program.dispatch = dispatch;
  program.vault_shown = counted_vault_shown;
  run_program(std::move(program));
}
