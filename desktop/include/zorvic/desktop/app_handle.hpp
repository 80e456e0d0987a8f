// The application handle: what set-up, the window-event handler, the commands
// and `DesktopPlatform` reach of the shell. Cheap to copy; valid until the
// process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/desktop/context.hpp"
#include "zorvic/desktop/services.hpp"
#include "zorvic/desktop/state_manager.hpp"
#include "zorvic/result.hpp"

namespace zorvic::desktop {

class AppHandle {
  struct Parts;

 public:
  AppHandle(std::shared_ptr<const ApplicationContext> context, std::shared_ptr<ClipboardService> clipboard,
            std::shared_ptr<OpenerService> opener, std::shared_ptr<DialogService> dialogs, MainThreadPoster post);

  const ApplicationContext& context() const { return *p_->context; }
  ClipboardService& clipboard() const { return *p_->clipboard; }
  OpenerService& opener() const { return *p_->opener; }
  DialogService& dialogs() const { return *p_->dialogs; }
  StateManager& state() const { return p_->state; }
  // Runs `fn` on the main thread: at once when called there, else from the
  // event loop.
  void post_to_main(std::function<void()> fn) const { p_->post(std::move(fn)); }
  const MainThreadPoster& poster() const { return p_->post; }

  // A reference that does not keep the application's parts alive, for what
  // the parts hold themselves (the client state in the state manager holds
  // the platform, which reaches the clipboard and the opener through it).
  class Weak {
   public:
    // The handle while the application's parts exist; none once the last
    // handle has gone.
    std::optional<AppHandle> lock() const;

   private:
    friend class AppHandle;
    std::weak_ptr<Parts> p_;
  };
  Weak weak() const;

 private:
  struct Parts {
    std::shared_ptr<const ApplicationContext> context;
    std::shared_ptr<ClipboardService> clipboard;
    std::shared_ptr<OpenerService> opener;
    std::shared_ptr<DialogService> dialogs;
    MainThreadPoster post;
    mutable StateManager state;
  };
  explicit AppHandle(std::shared_ptr<Parts> parts) : p_(std::move(parts)) {}
  std::shared_ptr<Parts> p_;
};

struct WindowEvent {
  // `input`: the person pressed a key, clicked or scrolled in the window.
  enum class Kind { focus_gained, focus_lost, input };
  std::string_view window;  // the window's label: "main"
  Kind kind;
};

// Called on the main thread for the window's events, once set-up is done.
using WindowEventHandler = std::function<void(const AppHandle&, const WindowEvent&)>;
// Where the signed-in session stands, as far as the page may show it.
enum class VaultShown { nothing, locked, open };
// What the probe answers: where the session stands, how many passphrases
// typed to unlock it have been refused so far and how many times the vault
// has opened (counts that only grow).
struct VaultSeen {
  VaultShown shown = VaultShown::nothing;
  std::uint64_t unlocks_refused = 0;
  std::uint64_t vaults_opened = 0;
};
// Asked on the main thread once a second and after each window event, once
// set-up is done; applies the idle rule on the way. When the answer goes from
// open to locked, the shell makes the page forget the vault; when it goes from
// open or locked to anything less, or the vault stays locked and one more
// passphrase has been refused, a fresh page takes the shown one's place. A
// vault that opened since the last answer counts as open then, however short
// its time.
using VaultProbe = std::function<VaultSeen(const AppHandle&)>;
// Called once on the main thread after window "main" exists and before the
// first command; an error ends start-up.
using SetupHook = std::function<Result<void, std::string>(const AppHandle&)>;

// Turns the window's "is active" changes into focus events: nothing until the
// window has first been active, and one event per real change.
class FocusTracker {
 public:
  std::optional<WindowEvent::Kind> update(bool active);

 private:
  bool been_active_ = false;
  bool active_ = false;
};

}  // namespace zorvic::desktop
