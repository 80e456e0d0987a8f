// The asynchronous runtime: C++20 coroutines on standalone Asio.
//
// A Runtime owns two thread pools:
// - the workers run tasks (asio::awaitable coroutines): asynchronous commands,
//   HTTP requests, background tasks. A task must never block its thread for
//   long: no disk or network wait, no key derivation, no sleep_for of the
//   thread;
// - the blocking pool runs slow jobs handed over with blocking(): key
//   derivation, export sealing and opening, picture decoding, file reads and
//   writes, blocking libcurl transfers.
//
//   zorvic::Runtime rt(4, 8);             // 4 workers, 8 blocking threads
//   if (auto r = rt.start(); !r) ...      // r.error() says why
//   ...
//   rt.stop();                            // also done by the destructor
//
// Spawning a task, with its result delivered to a callback on a worker thread
// (the shell marshals it to the GTK main thread with g_main_context_invoke):
//
//   asio::awaitable<Result<UserSummary, CommandError>> unlock(AppState&, SecretString);
//   rt.spawn(unlock(state, std::move(pw)),
//            [responder](zorvic::TaskResult<Result<UserSummary, CommandError>> r) {
//              if (!r) answer_with_text(r.error().message);   // threw or was cancelled
//              else answer(*r);                                // the task's own result
//            });
//
// Inside a task:
//
//   MasterKey key = co_await zorvic::blocking([&] { return derive(pw, salt); });
//   co_await zorvic::sleep_for(30s);
//   auto r = co_await zorvic::with_deadline(listener_wait(), 300s);   // none: too late
//   auto both = co_await zorvic::join_results(get_secret(api, id), get_access(api, id));
//   zorvic::Runtime::current()->spawn(clear_clipboard_later(...));   // fire and forget
//
// The runtime's other parts, each in a header of its own: the combinators
// race, with_deadline and join_results (zorvic/runtime/race.hpp), channels
// (zorvic/runtime/channel.hpp), semaphores (zorvic/runtime/semaphore.hpp), and
// TCP on the loopback address (zorvic/runtime/net.hpp).
//
// Pitfalls of C++ coroutines (GCC 12) that every task must respect:
// - A lambda with captures that have destructors (strings, secrets, shared
//   pointers) must not be written inside a co_await expression: GCC 12
//   destroys its captures twice (a double free). Name it first and pass the
//   name (moved or copied):
//     auto job = [pw = std::move(pw)] { return derive(pw); };
//     co_await zorvic::blocking(std::move(job));
// - A task is a coroutine function whose parameters are values; never spawn
//   a coroutine lambda with captures (the captures die with the lambda
//   object, before the task runs). A reference parameter must outlive the
//   task (for example the TcpListener that an accepting task borrows).
// - No lock (Mutex guard) is held across a co_await.
//
// Exceptions: an exception that escapes a task is caught at the task's
// boundary: the callback receives it as TaskError{message = what()}, it is
// logged (target "zorvic::runtime") and passed to the task-failure hook (see
// set_task_failure_hook), and the process goes on. Failures the program expects
// are values (Result), not exceptions.
//
// Cancellation: TaskHandle::cancel() reaches the task wherever it waits:
// sleep_for, blocking (the job is abandoned: its result is dropped and its
// stop_token asks it to stop), channel and semaphore waits, TCP accept, read
// and write, race/with_deadline/join_results (all branches), and any Asio
// operation started with asio::use_awaitable. The waiting co_await throws
// std::system_error(asio::error::operation_aborted), which unwinds the task
// (run your RAII); the callback then gets TaskError{"task cancelled",
// cancelled = true}. Once cancelled, the task's later waits (any co_await of a
// coroutine, and every wait above) throw at once as well.
//
// Stopping: stop() refuses new tasks, cancels every task still running, waits
// up to two seconds for them to unwind, asks running blocking jobs to stop
// (their stop_token) and waits for them, joins every thread and destroys what
// is left. A task that never got to finish has its callback called with
// TaskError{"the runtime stopped before the task finished", cancelled = true}
// (from the stopping thread), so every callback runs exactly once. Objects
// tied to the runtime's executors (sockets, listeners, timers) must not
// outlive it. stop() must not be called from one of the runtime's own
// threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// Only the parts of Asio the runtime uses (all of <asio.hpp> would pull the
// whole library into every file that spawns a task).
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "zorvic/result.hpp"

namespace zorvic {

// Why a task gave no result of its own.
struct TaskError {
  std::string message;     // the exception's text, "task cancelled", or the runtime's reason
  bool cancelled = false;  // cancelled, or dropped by stop(): no fault of the task
};

// What a task's callback receives: the task's own value, or why there is none.
template <class T>
using TaskResult = Result<T, TaskError>;

// What a blocking-job hook is told as a job is about to begin on its thread:
// where blocking() was awaited, and the job's stop_token (it reports the job
// abandoned and the runtime stopping).
struct BlockingJobStart {
  std::source_location where;
  std::stop_token stop;
};

// A seam for tests, given to the Runtime's constructor: called on the
// blocking thread before each job of blocking() begins, and the job waits for
// it to return. Tests hold a key derivation with it while they change the
// world around the waiting task; the application passes none.
using BlockingHook = std::function<void(const BlockingJobStart&)>;

// A task that ended by an exception (not by cancellation).
struct TaskFailure {
  std::string message;               // the exception's what()
  std::source_location spawned_at;   // where the task was spawned (not where it threw)
};

// Process-wide: called on the failing thread for every task failure, after the
// error line is logged. Meant for the crash recording: it must be quick and
// must not wait for locks. Replaces the previous hook; an empty function
// removes it.
void set_task_failure_hook(std::function<void(const TaskFailure&)> hook);

namespace detail {

using Strand = asio::strand<asio::io_context::executor_type>;

struct TaskState;

struct RuntimeCore {
  enum class Phase { created, running, stopping, stopped };

  // Recursive: a task whose launch fails is finished (which takes the lock)
  // while the lock is held for the launch.
  std::recursive_mutex mu;
  Phase phase = Phase::created;
  std::unique_ptr<asio::io_context> worker;
  std::unique_ptr<asio::io_context> blocking;
  std::unordered_map<TaskState*, std::weak_ptr<TaskState>> tasks;
  std::condition_variable_any tasks_done;
  std::stop_source stop_source;  // asks blocking jobs to stop when the runtime stops
  std::shared_ptr<const BlockingHook> blocking_hook;  // null: none

  // Whether work may still be posted to the io_contexts (mu held).
  bool accepting_io() const noexcept { return phase != Phase::stopped; }
  bool accepting_tasks() const noexcept { return phase == Phase::created || phase == Phase::running; }
};

struct TaskState : std::enable_shared_from_this<TaskState> {
  std::weak_ptr<RuntimeCore> core;
  std::source_location where;
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> finished{false};
  asio::cancellation_signal signal;  // emitted on the strand only
  std::mutex mu;
  std::optional<Strand> strand;      // dropped when the task finishes
};

std::string describe(std::exception_ptr e);
bool is_abort(std::exception_ptr e);
void report_failure(const TaskFailure& failure) noexcept;
void finish_task(TaskState& st) noexcept;
void request_cancel(TaskState& st) noexcept;
// Creates and registers a task and calls `launch` with it under the runtime's
// lock; none when the runtime takes no more tasks.
std::shared_ptr<TaskState> launch_task(const std::shared_ptr<RuntimeCore>& core, std::source_location where,
                                       const std::function<void(const std::shared_ptr<TaskState>&)>& launch);

[[noreturn]] void throw_aborted();

struct Ignore {
  template <class R>
  void operator()(R&&) const noexcept {}
};

// Calls the task's callback exactly once: with the result, or (when the task's
// frame is destroyed unfinished) with the reason it never finished.
template <class T, class OnDone>
class DoneOnce {
 public:
  DoneOnce(std::shared_ptr<TaskState> st, OnDone f) : st_(std::move(st)), f_(std::move(f)) {}
  DoneOnce(DoneOnce&& o) noexcept : st_(std::move(o.st_)), f_(std::move(o.f_)) {}
  DoneOnce(const DoneOnce&) = delete;
  DoneOnce& operator=(const DoneOnce&) = delete;
  DoneOnce& operator=(DoneOnce&&) = delete;
  ~DoneOnce() {
    if (st_) {
      const bool cancelled = st_->cancel_requested.load();
      deliver(Err(TaskError{cancelled ? "task cancelled" : "the runtime stopped before the task finished", true}));
    }
  }

  TaskError error_from(std::exception_ptr e) const {
    if (st_ && st_->cancel_requested.load() && is_abort(e)) return TaskError{"task cancelled", true};
    return TaskError{describe(e), false};
  }

  void deliver(TaskResult<T> r) noexcept {
    std::shared_ptr<TaskState> st = std::move(st_);
    if (!st) return;
    finish_task(*st);
    if (!r.ok() && !r.error().cancelled) report_failure(TaskFailure{r.error().message, st->where});
    try {
      f_(std::move(r));
    } catch (...) {
      report_failure(TaskFailure{"task callback failed: " + describe(std::current_exception()), st->where});
    }
  }

 private:
  std::shared_ptr<TaskState> st_;
  OnDone f_;
};

template <class T, class OnDone>
asio::awaitable<void> run_task(asio::awaitable<T> task, DoneOnce<T, OnDone> done) {
  std::optional<TaskResult<T>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace();
    } else {
      result.emplace(co_await std::move(task));
    }
  } catch (...) { result.emplace(Err(done.error_from(std::current_exception()))); }
  done.deliver(std::move(*result));
}

// ---- suspending a coroutine until something else resumes it ----

// One suspended coroutine. complete() resumes it (on its own executor), with
// operation_aborted when `aborted`; only the first call has an effect and
// answers true.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual bool complete(bool aborted) = 0;
};

template <class Handler>
class CompletionFor final : public Completion {
 public:
  explicit CompletionFor(Handler h)
      : handler_(std::move(h)), work_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}

  bool complete(bool aborted) override {
    if (claimed_.exchange(true)) return false;
    auto ex = work_.get_executor();
    asio::post(ex, [h = std::move(*handler_), aborted]() mutable {
      std::move(h)(aborted ? asio::error::make_error_code(asio::error::operation_aborted) : std::error_code());
    });
    handler_.reset();
    work_.reset();
    return true;
  }

 private:
  std::atomic<bool> claimed_{false};
  std::optional<Handler> handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

template <class OnCancel>
class CancelOp {
 public:
  CancelOp(std::weak_ptr<Completion> c, OnCancel f) : c_(std::move(c)), f_(std::move(f)) {}
  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    if (auto c = c_.lock()) f_(c);
  }

 private:
  std::weak_ptr<Completion> c_;
  OnCancel f_;
};

// Throws operation_aborted when the current coroutine has been cancelled.
inline asio::awaitable<void> throw_if_cancelled() {
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) throw_aborted();
}

// Suspends the current coroutine. `start(completion)` runs at once and arranges
// for completion->complete(false) to be called (now or later, from any
// thread); its last act must be the hand-off, since the coroutine may resume
// at once. If the coroutine is cancelled while it waits, `on_cancel(completion)`
// runs on the coroutine's executor and should withdraw the wait and call
// completion->complete(true), which makes the co_await throw
// operation_aborted.
template <class Start, class OnCancel>
asio::awaitable<void> suspend(Start start, OnCancel on_cancel) {
  co_await throw_if_cancelled();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [&start, &on_cancel](auto handler) {
        using H = std::decay_t<decltype(handler)>;
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto c = std::make_shared<CompletionFor<H>>(std::move(handler));
        if (slot.is_connected())
          slot.template emplace<CancelOp<OnCancel>>(std::weak_ptr<Completion>(c), std::move(on_cancel));
        Start local = std::move(start);  // the coroutine frame may be gone once `c` is handed off
        local(std::shared_ptr<Completion>(std::move(c)));
      },
      asio::use_awaitable);
}

// ---- blocking jobs ----

template <class F>
struct JobResultOf {
  using type = std::invoke_result_t<F&>;
};
template <class F>
  requires std::is_invocable_v<F&, std::stop_token>
struct JobResultOf<F> {
  using type = std::invoke_result_t<F&, std::stop_token>;
};
template <class F>
using job_result_t = typename JobResultOf<std::remove_cvref_t<F>>::type;

template <class R>
struct Job {
  std::stop_source stop;        // the job's own: set when it is abandoned or the runtime stops
  std::stop_token runtime_stop;
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  std::exception_ptr error;

  template <class F>
  void run(F& f, const std::shared_ptr<Completion>& c, const BlockingHook* hook, const std::source_location& where) {
    if (stop.stop_requested() || runtime_stop.stop_requested()) {
      c->complete(true);  // abandoned before it began
      return;
    }
    std::stop_callback on_runtime_stop(runtime_stop, [this] { stop.request_stop(); });
    try {
      if (hook) (*hook)(BlockingJobStart{where, stop.get_token()});
      if constexpr (std::is_void_v<R>) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) f(stop.get_token());
        else f();
        value.emplace();
      } else {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) value.emplace(f(stop.get_token()));
        else value.emplace(f());
      }
    } catch (...) { error = std::current_exception(); }
    c->complete(false);
  }

  R take() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*value);
  }
};

}  // namespace detail

// A running task. Copies share the task; an empty handle does nothing.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Asks the task to stop; thread-safe, at most once effective, nothing once
  // the task has finished or the runtime has stopped.
  void cancel() const noexcept {
    if (state_) detail::request_cancel(*state_);
  }
  // True once the task has finished (before its callback runs).
  bool finished() const noexcept { return !state_ || state_->finished.load(); }

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  // Sizes of the two pools (each at least 1; start() refuses 0), and the
  // blocking-job hook of tests (none in the application).
  Runtime(std::size_t worker_threads, std::size_t blocking_threads, BlockingHook blocking_hook = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the threads. Fails when started before, when a size is 0, or when
  // the system refuses a thread (the threads already made are stopped again).
  Result<void, std::string> start();
  // See the top of this file. Idempotent.
  void stop();
  bool running() const;

  // The runtime whose thread (worker or blocking) calls this; null elsewhere.
  static Runtime* current() noexcept;

  // The workers' executor, e.g. for TcpListener::bind_loopback. Empty after stop().
  asio::any_io_executor executor() const;

  // Runs `task` on the workers, each task on a strand of its own (its code
  // never runs on two threads at once). `on_done(TaskResult<T>)` is called
  // exactly once when the task ends, on a worker thread; an exception from it
  // is reported like a task failure. A task spawned after stop() began is
  // never run: `on_done` is called at once, on the calling thread, with
  // TaskError{"the runtime is stopped", cancelled = true}. Before start() the
  // task waits for the threads.
  template <class T, class OnDone = detail::Ignore>
  TaskHandle spawn(asio::awaitable<T> task, OnDone on_done = OnDone{},
                   std::source_location where = std::source_location::current());

  // Runs `f()` on a worker (not as a task: no cancellation); an exception from
  // it is reported like a task failure. Dropped once stop() has begun.
  template <class F>
  void post(F f, std::source_location where = std::source_location::current());

  // Runs `f()` or `f(std::stop_token)` on the blocking pool and resumes the
  // awaiting coroutine with its value (or its exception, rethrown). When the
  // awaiting task is cancelled, the co_await throws operation_aborted at once;
  // the job runs on to its end (a job that has not begun never begins), its
  // stop_token reports the stop, and its result is dropped. A job's stop_token
  // also reports stop() of the runtime.
  //
  // A job whose captures have destructors must be named before the co_await
  // (see the pitfalls at the top of this file):
  //   auto job = [pw = std::move(pw), salt] { return derive(pw, salt); };
  //   MasterKey key = co_await rt.blocking(std::move(job));
  template <class F>
  asio::awaitable<detail::job_result_t<F>> blocking(F&& f,
                                                    std::source_location where = std::source_location::current());

  // For tests and start-up code on a thread that is not the runtime's: runs
  // the task and waits for it. Refuses (with an error) on one of the runtime's
  // own threads and when the runtime is not running.
  template <class T>
  TaskResult<T> block_on(asio::awaitable<T> task);

  // Posts `f()` to the blocking pool without awaiting it (the parallel helpers
  // of for_each_index); dropped once stop() has begun. `f` must not throw.
  template <class F>
  void post_blocking(F f);
  std::size_t blocking_threads() const noexcept { return blocking_threads_; }

 private:
  std::size_t worker_threads_;
  std::size_t blocking_threads_;
  std::shared_ptr<detail::RuntimeCore> core_;
  std::vector<std::thread> threads_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> worker_work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work_;
};

// blocking() on the runtime of the calling thread (inside a task: its runtime).
// Throws std::logic_error when called off a runtime thread.
template <class F>
asio::awaitable<detail::job_result_t<F>> blocking(F&& f, std::source_location where = std::source_location::current());

// Runs `f(i)` for every i in [0, n) and returns once all have run. CPU work
// only (no waits): the calling thread works through the indexes itself and,
// on a thread of a runtime, the idle threads of its blocking pool join in, so
// a long computation is spread over the cores while the caller (which may hold
// a lock) waits for it. Off a runtime thread it runs on the caller alone. The
// calls for different indexes may run at the same time on different threads;
// the first exception a call throws is rethrown here after every index ran.
template <class F>
void for_each_index(std::size_t n, F&& f);

// Waits `d` on the monotonic clock (a timer of the task's executor).
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point t);

// ==== template definitions ====

template <class T, class OnDone>
TaskHandle Runtime::spawn(asio::awaitable<T> task, OnDone on_done, std::source_location where) {
  std::optional<asio::awaitable<T>> pending(std::move(task));
  std::optional<OnDone> callback(std::move(on_done));
  auto st = detail::launch_task(core_, where, [&](const std::shared_ptr<detail::TaskState>& s) {
    asio::co_spawn(
        *s->strand,
        detail::run_task<T, OnDone>(std::move(*pending), detail::DoneOnce<T, OnDone>(s, std::move(*callback))),
        asio::bind_cancellation_slot(s->signal.slot(), [](std::exception_ptr) {}));
    callback.reset();
  });
  if (!st && callback) {
    try {
      (*callback)(TaskResult<T>(Err(TaskError{"the runtime is stopped", true})));
    } catch (...) {
      detail::report_failure(TaskFailure{"task callback failed: " + detail::describe(std::current_exception()), where});
    }
  }
  return TaskHandle(std::move(st));
}

template <class F>
void Runtime::post(F f, std::source_location where) {
  std::lock_guard lk(core_->mu);
  if (!core_->accepting_tasks()) return;
  asio::post(core_->worker->get_executor(), [f = std::move(f), where]() mutable {
    try {
      f();
    } catch (...) { detail::report_failure(TaskFailure{detail::describe(std::current_exception()), where}); }
  });
}

template <class F>
asio::awaitable<detail::job_result_t<F>> Runtime::blocking(F&& job_fn, std::source_location where) {
  using R = detail::job_result_t<F>;
  std::remove_cvref_t<F> f(std::forward<F>(job_fn));
  auto job = std::make_shared<detail::Job<R>>();
  job->runtime_stop = core_->stop_source.get_token();
  // The lambdas are named: a lambda with captures written inside a co_await
  // expression is destroyed twice by GCC 12.
  auto start = [core = core_, job, f = std::move(f), where](std::shared_ptr<detail::Completion> c) mutable {
    std::unique_lock lk(core->mu);
    if (!core->accepting_io()) {
      lk.unlock();
      c->complete(true);
      return;
    }
    asio::post(core->blocking->get_executor(), [job, c, f = std::move(f), hook = core->blocking_hook, where]() mutable {
      job->run(f, c, hook.get(), where);
    });
  };
  auto abandon = [job](const std::shared_ptr<detail::Completion>& c) {
    job->stop.request_stop();
    c->complete(true);
  };
  co_await detail::suspend(std::move(start), std::move(abandon));
  co_return job->take();
}

template <class T>
TaskResult<T> Runtime::block_on(asio::awaitable<T> task) {
  if (current() == this) return Err(TaskError{"block_on cannot wait on one of the runtime's own threads", false});
  if (!running()) return Err(TaskError{"the runtime is not running", false});
  std::promise<TaskResult<T>> done;
  auto result = done.get_future();
  spawn(std::move(task), [&done](TaskResult<T> r) { done.set_value(std::move(r)); });
  return result.get();
}

template <class F>
void Runtime::post_blocking(F f) {
  std::lock_guard lk(core_->mu);
  if (!core_->accepting_tasks()) return;
  asio::post(core_->blocking->get_executor(), std::move(f));
}

namespace detail {
// The indexes of one for_each_index, shared with its helpers. A helper that
// starts after every index was taken touches nothing but this record.
struct IndexWork {
  std::size_t n = 0;
  std::function<void(std::size_t)> call;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex error_mu;
  std::exception_ptr error;

  void work() noexcept {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        call(i);
      } catch (...) {
        std::lock_guard lk(error_mu);
        if (!error) error = std::current_exception();
      }
      if (done.fetch_add(1) + 1 == n) done.notify_all();
    }
  }
};
}  // namespace detail

template <class F>
void for_each_index(std::size_t n, F&& f) {
  if (n == 0) return;
  auto work = std::make_shared<detail::IndexWork>();
  work->n = n;
  work->call = [&f](std::size_t i) { f(i); };
  if (Runtime* rt = Runtime::current(); rt && n > 1) {
    const std::size_t helpers = std::min(rt->blocking_threads(), n - 1);
    for (std::size_t h = 0; h < helpers; ++h) rt->post_blocking([work] { work->work(); });
  }
  work->work();
  for (std::size_t d = work->done.load(); d < n; d = work->done.load()) work->done.wait(d);
  if (work->error) std::rethrow_exception(work->error);
}

template <class F>
asio::awaitable<detail::job_result_t<F>> blocking(F&& f, std::source_location where) {
  Runtime* rt = Runtime::current();
  if (!rt) throw std::logic_error("blocking() needs a runtime thread");
  co_return co_await rt->blocking(std::forward<F>(f), where);
}

}  // namespace zorvic
