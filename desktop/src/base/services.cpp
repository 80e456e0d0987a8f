/*
 * Shows file dialogs from tasks posted to the main thread and hands each answer over once, to a
 * callback or a future. The hooks are told around each dialog, and the count of open dialogs
 * follows them.
 */
#include "zorvic/desktop/services.hpp"

#include <atomic>

namespace zorvic::desktop {

DialogService::DialogService(std::shared_ptr<DialogBackend> backend, MainThreadPoster post)
    : backend_(std::move(backend)), post_(std::move(post)) {}

void DialogService::set_hooks(DialogHooks hooks) {
  // Posted, so that the change takes its turn with the show tasks that read the hooks.
  post_([this, hooks = std::move(hooks)]() mutable { hooks_ = std::move(hooks); });
}

void DialogService::show(FileDialogRequest request, DialogCompletion done) {
  auto req = std::make_shared<FileDialogRequest>(std::move(request));
  post_([this, req, done = std::move(done)]() mutable {
    ++open_;
    if (hooks_.on_open) hooks_.on_open();
    // If the backend answers twice, the second call must not lower the count, run the close hook
    // or reach done again.
    auto once = std::make_shared<std::atomic<bool>>(false);
    backend_->show(*req, [this, once, done = std::move(done)](DialogAnswer answer) {
      if (once->exchange(true)) return;
      --open_;
      if (hooks_.on_close) hooks_.on_close();
      done(std::move(answer));
    });
  });
}

// Waiting on this future on the main thread would block the very thread that has to show the
// dialog.
std::future<DialogAnswer> DialogService::show(FileDialogRequest request) {
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto future = promise->get_future();
  show(std::move(request), [promise](DialogAnswer answer) { promise->set_value(std::move(answer)); });
  return future;
}

}  // namespace zorvic::desktop
