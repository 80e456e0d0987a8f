/*
 * Keeps the context, the services and the poster in one shared block that handles point to, and
 * turns reports of whether the window is active into focus events.
 */
#include "zorvic/desktop/app_handle.hpp"

namespace zorvic::desktop {

AppHandle::AppHandle(std::shared_ptr<const ApplicationContext> context, std::shared_ptr<ClipboardService> clipboard,
                     std::shared_ptr<OpenerService> opener, std::shared_ptr<DialogService> dialogs,
                     MainThreadPoster post)
    : p_(std::make_shared<Parts>()) {
  p_->context = std::move(context);
  p_->clipboard = std::move(clipboard);
  p_->opener = std::move(opener);
  p_->dialogs = std::move(dialogs);
  p_->post = std::move(post);
}

AppHandle::Weak AppHandle::weak() const {
  Weak w;
  w.p_ = p_;
  return w;
}

// None once the last strong handle has gone; otherwise the handle returned keeps the parts alive
// as long as it is held.
std::optional<AppHandle> AppHandle::Weak::lock() const {
  auto parts = p_.lock();
  if (!parts) return std::nullopt;
  return AppHandle(std::move(parts));
}

std::optional<WindowEvent::Kind> FocusTracker::update(bool active) {
  // A repeated report of the same state yields no event.
  if (active == active_) return std::nullopt;
  active_ = active;
  if (active) {
    been_active_ = true;
    return WindowEvent::Kind::focus_gained;
  }
  // A window that was never active has not lost anything.
  if (!been_active_) return std::nullopt;
  return WindowEvent::Kind::focus_lost;
}

}  // namespace zorvic::desktop
