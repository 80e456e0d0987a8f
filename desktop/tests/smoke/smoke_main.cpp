// The smoke test's program: the real shell and start-up, with a test page and
// test commands in place of the application's ("token" hands the page the
// channel's token, so that it can send messages of its own making; "memory"
// answers this process's resident memory). It writes what it sees on
// standard output and takes orders on standard input ("owns", "clear",
// "close"), so that smoke.sh can check the clipboard from outside.
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/desktop_platform.hpp"
#include "zorvic/desktop/shell.hpp"
#include "zorvic/sanitized_build.hpp"

namespace zorvic::desktop {
AssetTable fixture_assets();
}

using namespace zorvic;
using namespace zorvic::desktop;

namespace {

constexpr std::string_view kSecret = "zorvic-smoke-secret";

std::shared_ptr<const client::Platform> platform;
std::optional<AppHandle> app;
int dialogs_open = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (std::string_view(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "zorvic") found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

// Answers an open file dialog with "cancel", as the person would.
gboolean cancel_open_dialog(gpointer) {
  GList* all = gtk_window_list_toplevels();
  bool done = false;
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
      done = true;
    }
  }
  g_list_free(all);
  return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

std::string b(bool v) { return v ? "true" : "false"; }

// This process's resident memory, now and at its peak, in KiB, and the
// processor time it has taken, in milliseconds.
std::string memory_json() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  long peak = -1, now = -1;
  char line[256];
  while (f && std::fgets(line, sizeof line, f)) {
    std::sscanf(line, "VmHWM: %ld", &peak);
    std::sscanf(line, "VmRSS: %ld", &now);
  }
  if (f) std::fclose(f);
  long cpu_ms = -1;
  if (std::FILE* stat = std::fopen("/proc/self/stat", "r")) {
    // After the name (which may hold spaces), utime and stime are the 12th
    // and 13th fields.
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* after = std::strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (n > 0 && after &&
        std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) == 2)
      cpu_ms = static_cast<long>((user + system) * 1000 / static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
  }
#ifdef ZORVIC_SANITIZED
  // The sanitizer's allocator keeps freed memory in quarantine, so a peak
  // says little about what the program itself held.
  const char* sanitized = "true";
#else
  const char* sanitized = "false";
#endif
  return "{\"peak_kib\":" + std::to_string(peak) + ",\"rss_kib\":" + std::to_string(now) +
         ",\"cpu_ms\":" + std::to_string(cpu_ms) + ",\"sanitized\":" + sanitized + "}";
}

bool dispatch(CommandCall call) {
  const Responder& r = call.responder;
  const std::string& n = call.name;
  if (n == "echo") {
    r.resolve(std::move(call.args_json));
  } else if (n == "fail") {
    r.reject(SecretString(R"({"code":"error","message":"it failed","quotes_server":false})"));
  } else if (n == "later") {
    std::thread([r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r.resolve(SecretString(R"("from a worker")"));
    }).detach();
  } else if (n == "drop") {
    // Handled, but the task ends without answering.
    std::thread([r] {}).detach();
  } else if (n == "window_size") {
    int w = 0, h = 0;
    gtk_window_get_size(main_window(), &w, &h);
    r.resolve(SecretString("{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}"));
  } else if (n == "shrink") {
    gtk_window_resize(main_window(), 300, 200);
    r.resolve(SecretString("null"));
  } else if (n == "copy") {
    // From a worker, as the copy commands do.
    std::thread([r] {
      auto done = platform->write_secret_to_clipboard(kSecret);
      say(done ? "COPIED" : "COPY FAILED " + done.error());
      r.resolve(SecretString(b(done.ok())));
    }).detach();
  } else if (n == "owns") {
    r.resolve(SecretString(b(platform->owns_clipboard())));
  } else if (n == "read_matches") {
    std::thread([r] {
      auto text = platform->read_clipboard_text();
      r.resolve(SecretString(b(text && text->view() == kSecret)));
    }).detach();
  } else if (n == "dialog") {
    std::thread([r] {
      FileDialogRequest request;
      request.kind = FileDialogRequest::Kind::save;
      request.default_name = "zorvic-export-test.json";
      request.filters.push_back({"zorvic export", {"json"}});
      auto future = app->dialogs().show(request);
      int during = 0;
      // The dialog is cancelled only once it has been counted: a thread slow
      // to get here must not find it already closed.
      app->post_to_main([&during] {
        during = dialogs_open;
        g_timeout_add(300, cancel_open_dialog, nullptr);
      });
      auto answer = future.get();
      std::string chosen = "\"error\"";
      if (answer && !*answer) chosen = "null";
      if (answer && *answer) chosen = "\"" + (*answer)->string() + "\"";
      std::string json = "{\"chosen\":" + chosen + ",\"openedDuring\":" + std::to_string(during) +
                         ",\"openAfter\":" + std::to_string(dialogs_open) + "}";
      r.resolve(SecretString(json));
    }).detach();
  } else if (n == "open_unhandled") {
    // A text no program handles: refused with a text, not a crash.
    auto opened = platform->open_url("zorvic-no-such-scheme:x");
    r.resolve(SecretString(b(!opened && !opened.error().empty())));
  } else if (n == "token") {
    // The test page sends messages of its own making straight to the channel.
    SecretString quoted("\"");
    quoted.append(app->context().invoke_token.view());
    quoted.push_back('"');
    r.resolve(std::move(quoted));
  } else if (n == "memory") {
    r.resolve(SecretString(memory_json()));
  } else if (n == "report") {
    say("REPORT " + std::string(call.args_json.view()));
    r.resolve(SecretString("null"));
  } else {
    return false;
  }
  return true;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(line);
    return G_SOURCE_REMOVE;
  }
  std::string order = g_strstrip(line);
  g_free(line);
  if (order == "owns") say("OWNS " + b(platform->owns_clipboard()));
  if (order == "clear") say(platform->clear_clipboard() ? "CLEARED" : "CLEAR FAILED");
  if (order == "close") gtk_window_close(main_window());
  return G_SOURCE_CONTINUE;
}

Result<void, std::string> setup(const AppHandle& handle) {
  // The application's own start-up step, so that the script can check it.
  auto dir = prepare_data_dir(handle.context().identifier);
  if (!dir) return Err(dir.error());
  say("DATA DIR " + dir->string());
  app = handle;
  platform = std::make_shared<DesktopPlatform>(handle);
  handle.dialogs().set_hooks({[] { ++dialogs_open; }, [] { --dialogs_open; }});
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  return Ok();
}

}  // namespace

int main() {
  Program program;
  program.assets = fixture_assets();
  program.setup = setup;
  program.dispatch = dispatch;
  run_program(std::move(program));
}
