// Running work on the GTK main thread from any thread.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace zorvic::desktop::gtk {

// Records the calling thread as the main thread (once, before anything else).
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, otherwise from the
// event loop, in the order posted.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result. On the main thread
// itself it runs at once.
template <class T>
T call_on_main(std::function<T()> fn) {
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace zorvic::desktop::gtk
