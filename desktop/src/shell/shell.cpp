#include "zorvic/desktop/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "gtk_services.hpp"
#include "input_watch.hpp"
#include "main_thread.hpp"
#include "main_window.hpp"
#include "page_replacement.hpp"
#include "page_views.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/desktop/glib_log.hpp"
#include "zorvic/desktop/input_filter.hpp"
#include "zorvic/desktop/startup.hpp"

namespace zorvic::desktop {
namespace {

// The program in its window: made once, never destroyed (the process ends
// from the event loop without running destructors). The window's signal
// handlers reach it through their user data.
class Shell {
 public:
  Shell(std::shared_ptr<const ApplicationContext> context, Program program)
      : context_(std::move(context)), program_(std::move(program)) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the services and window "main" (which starts loading the page),
  // runs the program's set-up, and starts following the session.
  void start() {
    // The services, in this order: clipboard, opener, dialogs.
    auto clipboard = std::make_shared<gtk::GtkClipboardService>();
    auto opener = std::make_shared<gtk::GioOpener>();
    auto dialog_backend = std::make_shared<gtk::GtkDialogBackend>();
    auto dialogs = std::make_shared<DialogService>(dialog_backend, gtk::post_to_main);
    app_.emplace(context_, clipboard, opener, dialogs, gtk::post_to_main);

    window_ = make_main_window(*context_, *dialog_backend);
    g_signal_connect(window_.window, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(window_.window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
    input_.watch_window(GTK_WIDGET(window_.window));
    show_drawn(window_.window);

    views_.emplace(PageViews::Parts{context_, program_.dispatch, make_web_context(context_), window_.window,
                                    window_.ground, input_, app_->opener()});
    replacement_.emplace(
        PageReplacement::Parts{*views_, input_.filter(), clock_, [this] { return shown_ != VaultShown::open; }});

    if (program_.setup) {
      auto ready = program_.setup(*app_);
      if (!ready) panic("Failed to setup app: " + ready.error());
    }
    setup_done_ = true;
    follow_vault();
    // The idle rule's own clock: a vault left alone locks at its timeout, and
    // the page forgets it then, not at its next command.
    g_timeout_add_seconds(1, on_tick, this);
  }

 private:
  // Asks where the session stands (the idle rule runs on the way) and follows
  // it in the window. A vault that has locked is taken off the page at once:
  // the page is told, so that it brings up the lock screen and takes down
  // everything of the vault, whether or not the window is in front. After
  // every way out of a signed-in session (the vault locked, signed out from
  // the vault or the lock screen, the session ended) a fresh page takes the
  // shown one's place, which held what the session showed and what was typed
  // into it; an open vault keeps its page. So it does after each passphrase
  // refused on the lock screen: the vault stays locked, but the page that
  // sent the passphrase holds it, and without this would hold it as long as
  // the window is open.
  void follow_vault() {
    if (!setup_done_ || !program_.vault_shown) return;
    const VaultSeen now = program_.vault_shown(*app_);
    VaultShown before = std::exchange(shown_, now.shown);
    const bool refused = std::exchange(unlocks_refused_, now.unlocks_refused) != now.unlocks_refused;
    // Signed in and locked (or signed out) again within one ask: the page
    // showed the vault all the same.
    const bool opened = std::exchange(vaults_opened_, now.vaults_opened) != now.vaults_opened;
    if (opened && now.shown != VaultShown::open) before = VaultShown::open;
    if (now.shown == before && !(refused && now.shown == VaultShown::locked)) return;
    if (before == VaultShown::open && now.shown == VaultShown::locked)
      webkit_web_view_evaluate_javascript(views_->shown(),
                                          "window.__zorvicVaultLocked && window.__zorvicVaultLocked();", -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    if (now.shown == VaultShown::open) replacement_->drop();
    else if (before != VaultShown::nothing) replacement_->start();
  }

  void send_window_event(WindowEvent::Kind kind) {
    // Events before set-up has finished reach nobody: there is no state yet.
    if (!setup_done_ || !program_.on_window_event) return;
    program_.on_window_event(*app_, WindowEvent{context_->main_window.label, kind});
  }

  // The person's input in the window counts as activity.
  void on_input() {
    send_window_event(WindowEvent::Kind::input);
    follow_vault();
  }

  static void on_active_changed(GObject*, GParamSpec*, gpointer self) {
    auto& shell = *static_cast<Shell*>(self);
    auto kind = shell.focus_.update(gtk_window_is_active(shell.window_.window));
    if (!kind) return;
    shell.send_window_event(*kind);
    shell.follow_vault();
  }

  static gboolean on_tick(gpointer self) {
    static_cast<Shell*>(self)->follow_vault();
    return G_SOURCE_CONTINUE;
  }

  static void on_window_destroyed(GtkWidget*, gpointer) {
    // Closed before the event loop has started: nothing else is running yet.
    if (gtk_main_level() == 0) exit_process(0);
    gtk_main_quit();
  }

  std::shared_ptr<const ApplicationContext> context_;
  Program program_;
  std::shared_ptr<const Clock> clock_ = system_clock();
  std::optional<AppHandle> app_;
  MainWindow window_;
  FocusTracker focus_;
  InputFilter filter_{clock_};
  InputWatch input_{filter_, [this] { on_input(); }};
  std::optional<PageViews> views_;
  std::optional<PageReplacement> replacement_;
  bool setup_done_ = false;
  VaultShown shown_ = VaultShown::nothing;
  std::uint64_t unlocks_refused_ = 0;
  std::uint64_t vaults_opened_ = 0;
};

}  // namespace

void run_program(Program program) {
  keep_memory_private();
  route_uncaught_exceptions_to_panic();
  if (!log::install_from_environment()) panic("Unable to install global subscriber");
  route_glib_log();

  AssetTable assets = program.assets;
  auto context = build_context_on_thread([assets] { return build_context(assets); });

  gtk::mark_main_thread();
  g_set_prgname(context->identifier.c_str());
  g_set_application_name(context->product_name.c_str());
  // Nothing of the program draws with OpenGL (the webview paints without
  // hardware acceleration): GDK is told not to probe GLX while it opens the
  // display, which would load the system's GL driver (on a machine without a
  // GPU, Mesa's software renderer and LLVM) before the window can appear.
  // Only GDK reads it, at this one call: it is not left for the web processes
  // or for programs the application starts, and a value the person set is
  // kept.
  const bool set_gl = !g_getenv("GDK_GL") && g_setenv("GDK_GL", "disable", FALSE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (set_gl) g_unsetenv("GDK_GL");
  if (!opened) panic("error while running zorvic: the display cannot be opened");

  (new Shell(std::move(context), std::move(program)))->start();
  gtk_main();
  exit_process(0);
}

}  // namespace zorvic::desktop
