/*
 * Runs tasks on one set of threads and blocking jobs on another, each set serving its own
 * io_context, and tracks live tasks so that they can be cancelled. launch_task registers a task in
 * the shared core, request_cancel posts a signal to its strand, and finish_task removes it again.
 * stop() relies on this registry: it cancels the live tasks, waits a limited time for the registry
 * to empty, then joins the threads and destroys both contexts. The core's mutex guards the phase
 * and the registry. A Runtime goes through its phases once and cannot be restarted.
 */
#include "zorvic/runtime.hpp"

#include <pthread.h>

#include <algorithm>

#include <asio/steady_timer.hpp>

#include "zorvic/log.hpp"

namespace zorvic {

namespace {

thread_local Runtime* tl_current = nullptr;

// How long stop() lets cancelled tasks unwind before it destroys them.
constexpr auto kStopGrace = std::chrono::seconds(2);

struct Hook {
  std::mutex mu;
  std::function<void(const TaskFailure&)> fn;
};

Hook& failure_hook() {
  static Hook* h = new Hook;  // never destroyed: tasks may fail while the process exits
  return *h;
}

void run_thread(Runtime* rt, asio::io_context& io, const char* name) {
  tl_current = rt;
  // Linux allows thread names of 15 characters plus the terminator and refuses longer ones;
  // "zorvic-blocking" uses exactly 15.
  pthread_setname_np(pthread_self(), name);
  // An exception leaves run() without stopping the context, so run() can simply be called again.
  // The loop ends when run() returns normally, after a stop or when no work is left.
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      // A plain handler (not a task) threw: report it and keep serving.
      detail::report_failure(TaskFailure{detail::describe(std::current_exception()), std::source_location::current()});
    }
  }
}

}  // namespace

void set_task_failure_hook(std::function<void(const TaskFailure&)> hook) {
  Hook& h = failure_hook();
  std::lock_guard lk(h.mu);
  h.fn = std::move(hook);
}

namespace detail {

std::string describe(std::exception_ptr e) {
  if (!e) return "unknown failure";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) { return x.what(); } catch (...) {
    return "unknown exception";
  }
}

bool is_abort(std::exception_ptr e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& x) {
    return x.code() == asio::error::make_error_code(asio::error::operation_aborted);
  } catch (...) { return false; }
}

void throw_aborted() { throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted)); }

void report_failure(const TaskFailure& failure) noexcept {
  try {
    const std::string at =
        std::string(failure.spawned_at.file_name()) + ":" + std::to_string(failure.spawned_at.line());
    ZLOG_ERROR("zorvic::runtime", "task failed", {{"error", failure.message}, {"spawned_at", at}});
    std::function<void(const TaskFailure&)> fn;
    {
      Hook& h = failure_hook();
      std::lock_guard lk(h.mu);
      // Copied here and called after the unlock, so the hook may itself set another hook without a
      // deadlock.
      fn = h.fn;
    }
    if (fn) fn(failure);
  } catch (...) {}
}

void finish_task(TaskState& st) noexcept {
  st.finished.store(true);
  {
    // st.mu is released before core->mu is taken. request_cancel takes st.mu while it holds
    // core->mu, so nesting them the other way round here could deadlock.
    std::lock_guard lk(st.mu);
    st.strand.reset();
  }
  if (auto core = st.core.lock()) {
    std::lock_guard lk(core->mu);
    core->tasks.erase(&st);
    if (core->tasks.empty()) core->tasks_done.notify_all();
  }
}

void request_cancel(TaskState& st) noexcept {
  // The exchange lets only the first request through, so the signal is posted at most once per
  // task.
  if (st.finished.load() || st.cancel_requested.exchange(true)) return;
  auto core = st.core.lock();
  if (!core) return;
  // Held until the post is done, so that stop() cannot enter its stopped phase and destroy the
  // worker context in between.
  std::lock_guard lk(core->mu);
  if (!core->accepting_io()) return;
  std::lock_guard slk(st.mu);
  if (!st.strand) return;
  try {
    // The signal is emitted on the task's strand, never at the same time as
    // the task's own code, which connects its waits to it.
    asio::post(*st.strand, [s = st.shared_from_this()] {
      if (!s->finished.load()) s->signal.emit(asio::cancellation_type::terminal);
    });
  } catch (...) {}
}

// Returns null when the core takes no more tasks. The task is registered before launch runs, so
// that stop() and finish_task can find it. launch is called with core->mu held and must not call
// finish_task or request_cancel directly, since both lock that mutex.
std::shared_ptr<TaskState> launch_task(const std::shared_ptr<RuntimeCore>& core, std::source_location where,
                                       const std::function<void(const std::shared_ptr<TaskState>&)>& launch) {
  auto st = std::make_shared<TaskState>();
  st->core = core;
  st->where = where;
  std::lock_guard lk(core->mu);
  if (!core->accepting_tasks()) return nullptr;
  st->strand.emplace(asio::make_strand(*core->worker));
  core->tasks.emplace(st.get(), st);
  launch(st);
  return st;
}

}  // namespace detail

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads, BlockingHook blocking_hook)
    : worker_threads_(worker_threads),
      blocking_threads_(blocking_threads),
      core_(std::make_shared<detail::RuntimeCore>()) {
  if (blocking_hook) core_->blocking_hook = std::make_shared<const BlockingHook>(std::move(blocking_hook));
  core_->worker = std::make_unique<asio::io_context>(static_cast<int>(std::max<std::size_t>(worker_threads, 1)));
  core_->blocking = std::make_unique<asio::io_context>(static_cast<int>(std::max<std::size_t>(blocking_threads, 1)));
  worker_work_.emplace(core_->worker->get_executor());
  blocking_work_.emplace(core_->blocking->get_executor());
}

// A Runtime must be destroyed from a thread that is not its own, because stop() throws on its own
// threads.
Runtime::~Runtime() { stop(); }

Result<void, std::string> Runtime::start() {
  {
    std::lock_guard lk(core_->mu);
    if (core_->phase != detail::RuntimeCore::Phase::created) return Err(std::string("the runtime was started before"));
    if (worker_threads_ == 0 || blocking_threads_ == 0)
      return Err(std::string("a runtime needs at least one worker thread and one blocking thread"));
    // Set before the threads exist, so that a failure halfway through can go through stop(), which
    // joins the threads already started. After that the phase is no longer created, and a second
    // start() is refused.
    core_->phase = detail::RuntimeCore::Phase::running;
  }
  try {
    for (std::size_t i = 0; i < worker_threads_; ++i)
      threads_.emplace_back(run_thread, this, std::ref(*core_->worker), "zorvic-worker");
    for (std::size_t i = 0; i < blocking_threads_; ++i)
      threads_.emplace_back(run_thread, this, std::ref(*core_->blocking), "zorvic-blocking");
  } catch (const std::exception& e) {
    std::string why = std::string("could not start the runtime's threads: ") + e.what();
    stop();
    return Err(std::move(why));
  }
  return Ok();
}

void Runtime::stop() {
  using Phase = detail::RuntimeCore::Phase;
  // One of its own threads would end up joining itself below.
  if (current() == this) throw std::logic_error("a runtime cannot be stopped from one of its own threads");
  std::vector<std::shared_ptr<detail::TaskState>> live;
  bool had_threads = false;
  {
    std::lock_guard lk(core_->mu);
    // A second caller returns at once, even while the first is still stopping the runtime.
    if (core_->phase == Phase::stopping || core_->phase == Phase::stopped) return;
    had_threads = core_->phase == Phase::running;
    core_->phase = Phase::stopping;
    for (auto& [ptr, weak] : core_->tasks)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  // Cancel what still runs, and let it unwind on the workers.
  for (auto& s : live) detail::request_cancel(*s);
  live.clear();
  // Without threads nothing would run the posted cancels, and the wait would just use up the grace
  // period.
  if (had_threads) {
    std::unique_lock lk(core_->mu);
    core_->tasks_done.wait_for(lk, kStopGrace, [&] { return core_->tasks.empty(); });
  }
  // Then every job still running (its task abandoned it) is asked to stop, so
  // that joining the blocking threads does not wait for a transfer's end.
  core_->stop_source.request_stop();
  {
    std::lock_guard lk(core_->mu);
    core_->phase = Phase::stopped;
  }
  worker_work_.reset();
  blocking_work_.reset();
  core_->worker->stop();
  core_->blocking->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  // Destroy what is left: jobs that never ran (and the tasks waiting for
  // them), then tasks that never finished. Their callbacks run here.
  core_->blocking.reset();
  core_->worker.reset();
}

bool Runtime::running() const {
  std::lock_guard lk(core_->mu);
  return core_->phase == detail::RuntimeCore::Phase::running;
}

Runtime* Runtime::current() noexcept { return tl_current; }

// Gives an empty executor once the core no longer accepts work, so the caller must test the result
// before using it.
asio::any_io_executor Runtime::executor() const {
  std::lock_guard lk(core_->mu);
  if (!core_->worker || !core_->accepting_io()) return {};
  return core_->worker->get_executor();
}

// A task already cancelled throws before the timer is set; a cancel during the wait makes
// async_wait throw operation_aborted. A zero or negative duration ends promptly.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  co_await detail::throw_if_cancelled();
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point t) {
  co_await detail::throw_if_cancelled();
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zorvic
