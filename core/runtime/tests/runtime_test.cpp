/*
 * Checks a task runtime that runs coroutines on worker threads and ordinary jobs on a separate
 * pool of blocking threads. Most tests hand a coroutine to spawn_collect, whose callback fulfils a
 * promise, and then wait on the future with a time limit, so a stuck task shows up as a failed
 * wait. The small coroutines between the tests are shared by several of them. What happens on the
 * runtime's threads reaches the test's thread through atomics, latches and mutex-guarded vectors,
 * many of them held by shared_ptr so that a job can outlast the task that started it. The last
 * tests cover for_each_index, on and off the runtime.
 */
#include "zorvic/runtime.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "runtime_test_support.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime/semaphore.hpp"

using namespace std::chrono_literals;
using zorvic::Runtime;
using zorvic::TaskResult;
using zorvic::testing::eventually;
using zorvic::testing::make_flag;
using zorvic::testing::SetOnExit;
using zorvic::testing::spawn_collect;
using zorvic::testing::thread_name;

namespace {

// Two workers and two blocking threads, started anew for each test. Tests that need other pool
// sizes, or that stop the runtime themselves, build their own Runtime under TEST.
class RuntimeTest : public zorvic::testing::StartedRuntime<2, 2> {};

// ---- results and failures -------------------------------------------------------------------

asio::awaitable<std::string> where_am_i() { co_return thread_name(); }

TEST_F(RuntimeTest, DeliversTheTaskResultToItsCallbackOnAWorker) {
  auto s = spawn_collect(rt, where_am_i());
  auto r = s.wait();
  ASSERT_TRUE(r && r->ok());
  // The first star opens the optional (did it end in time), the second the TaskResult (did it
  // succeed).
  EXPECT_EQ(**r, "zorvic-worker");
  EXPECT_TRUE(s.handle.finished());
  EXPECT_EQ(Runtime::current(), nullptr);  // the test's own thread is not the runtime's
}

asio::awaitable<int> throws_after_a_wait() {
  // Suspending first means that the exception leaves a coroutine the runtime has resumed, not one
  // still in its first run.
  co_await zorvic::sleep_for(1ms);
  throw std::runtime_error("broken invariant: no session");
}

TEST_F(RuntimeTest, AnEscapingExceptionBecomesAnErrorTextLogAndHookCall) {
  std::mutex mu;
  std::vector<zorvic::TaskFailure> seen;
  // The hook is set by a free function, not on rt, and refers to this test's locals, so it has to
  // be cleared before they go. The mutex is there because the hook runs on a runtime thread.
  zorvic::set_task_failure_hook([&](const zorvic::TaskFailure& f) {
    std::lock_guard lk(mu);
    seen.push_back(f);
  });
  zorvic::log::ScopedCapture log;

  auto done = std::make_shared<std::promise<TaskResult<int>>>();
  auto fut = done->get_future();
  // The hook must report the line of the spawn call, so that call has to stay on the very next
  // line. Anything put between the two, even a comment, makes the expected number wrong.
  const int spawn_line = __LINE__ + 1;
  rt.spawn(throws_after_a_wait(), [done](TaskResult<int> r) { done->set_value(std::move(r)); });
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "broken invariant: no session");
  EXPECT_FALSE(r.error().cancelled);

  // Nothing waits for the hook or the log after the future is ready, so the checks below also
  // require that the failure was reported before the task's callback ran.
  zorvic::set_task_failure_hook({});
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "broken invariant: no session");
    EXPECT_EQ(seen[0].spawned_at.line(), static_cast<unsigned>(spawn_line));
    EXPECT_TRUE(std::string(seen[0].spawned_at.file_name()).ends_with("runtime_test.cpp"));
  }
  const auto lines = log.with_message("task failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, zorvic::log::Level::error);
  EXPECT_EQ(lines[0].field("error"), "broken invariant: no session");

  // The runtime goes on serving.
  auto next = rt.block_on(where_am_i());
  EXPECT_TRUE(next.ok());
}

asio::awaitable<void> nothing() { co_return; }

TEST_F(RuntimeTest, AThrowingCallbackIsReportedNotFatal) {
  std::atomic<int> failures{0};
  zorvic::set_task_failure_hook([&](const zorvic::TaskFailure&) { ++failures; });
  // Counted down before the throw, so the latch only proves that the callback was entered. The
  // report of its exception may come later.
  std::latch called(1);
  rt.spawn(nothing(), [&](TaskResult<void>) {
    called.count_down();
    throw std::runtime_error("callback bug");
  });
  called.wait();
  rt.post([] { throw std::logic_error("posted bug"); });
  // Waits up to about a second (500 rounds of 2 ms) for both reports: one from the throwing
  // callback, one from the posted function.
  for (int i = 0; i < 500 && failures.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  zorvic::set_task_failure_hook({});
  EXPECT_EQ(failures.load(), 2);
  EXPECT_TRUE(rt.block_on(nothing()).ok());
}

// ---- cancellation ---------------------------------------------------------------------------

asio::awaitable<int> sleeps_for_an_hour(std::shared_ptr<std::atomic<bool>> unwound,
                                        std::shared_ptr<std::atomic<bool>> second_wait_threw) {
  SetOnExit guard{unwound};
  // C++ forbids co_await inside a catch handler, so the handler only notes the cancellation and
  // the second wait happens after it.
  bool first_wait_threw = false;
  try {
    co_await zorvic::sleep_for(1h);
  } catch (const std::system_error&) { first_wait_threw = true; }
  if (first_wait_threw) {
    // A task that swallows the cancellation cannot wait again: the next wait throws at once.
    try {
      co_await zorvic::sleep_for(1h);
    } catch (const std::system_error&) {
      second_wait_threw->store(true);
      // Rethrown so that the task ends as cancelled. Without it the coroutine would go on to
      // return 1 and count as a success.
      throw;
    }
  }
  co_return 1;
}

TEST_F(RuntimeTest, CancelReachesASleepingTask) {
  auto unwound = make_flag();
  auto second = make_flag();
  auto s = spawn_collect(rt, sleeps_for_an_hour(unwound, second));
  std::this_thread::sleep_for(20ms);  // let it fall asleep
  EXPECT_FALSE(s.handle.finished());
  s.handle.cancel();  // a second request (below) changes nothing
  // No settling time, as the task is already asleep; the second cancel() follows the first
  // directly. The helper also checks that the message is "task cancelled".
  EXPECT_TRUE(s.cancel_and_expect_cancelled(0ms));
  // Read without polling: the coroutine must have unwound, guard included, before its result is
  // delivered.
  EXPECT_TRUE(unwound->load());
  EXPECT_TRUE(second->load());
}

TEST_F(RuntimeTest, CancelAfterTheEndDoesNothing) {
  auto s = spawn_collect(rt, where_am_i());
  ASSERT_TRUE(s.wait());
  s.handle.cancel();
  zorvic::TaskHandle().cancel();  // an empty handle
  EXPECT_TRUE(rt.block_on(nothing()).ok());
}

// ---- blocking jobs --------------------------------------------------------------------------

asio::awaitable<std::pair<std::string, std::string>> names_of_both_sides(Runtime& rt) {
  // Runtime::current() has to name this runtime on a blocking thread too, not just on the workers.
  std::string job_thread = co_await rt.blocking([&rt] {
    EXPECT_EQ(Runtime::current(), &rt);
    return thread_name();
  });
  // thread_name() is called after the co_await, so it names the thread that resumed the coroutine,
  // while job_thread was filled in on the thread that ran the job.
  co_return std::pair(thread_name(), std::move(job_thread));
}

TEST_F(RuntimeTest, BlockingJobsRunOnTheBlockingPoolAndResumeOnAWorker) {
  auto r = rt.block_on(names_of_both_sides(rt));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first, "zorvic-worker");
  EXPECT_EQ(r->second, "zorvic-blocking");
}

asio::awaitable<std::string> job_exception_is_rethrown_in_the_task() {
  try {
    // The body only throws, so its return type would be deduced as void; "-> int" makes this a job
    // with a value.
    co_await zorvic::blocking([]() -> int { throw std::invalid_argument("bad picture"); });
  } catch (const std::invalid_argument& e) { co_return std::string("caught: ") + e.what(); }
  co_return "not thrown";
}

asio::awaitable<bool> void_job_and_stop_token_job() {
  bool ran = false;
  // The reference to ran holds because the variable lives in the coroutine's frame, which stays
  // suspended until the job is done; nothing cancels this task.
  co_await zorvic::blocking([&] { ran = true; });
  // A job that takes a stop_token is handed one. Nobody asks for a stop here, so the job returns
  // true.
  auto token_job = [](std::stop_token t) { return !t.stop_requested(); };
  const bool token_free = co_await zorvic::blocking(token_job);  // a named job, copied
  co_return ran&& token_free;
}

TEST_F(RuntimeTest, BlockingJobsGiveBackValuesAndExceptions) {
  auto r = rt.block_on(job_exception_is_rethrown_in_the_task());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "caught: bad picture");
  auto v = rt.block_on(void_job_and_stop_token_job());
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(*v);
}

// (Jobs with captures are named before the co_await: GCC 12 destroys the
// captures of a lambda written inside a co_await expression twice.)
asio::awaitable<void> meet_in_a_job(Runtime& rt, std::shared_ptr<std::latch> both) {
  // Each job holds its own reference to the latch, so the latch lives until the last job has left
  // it.
  auto job = [both] { both->arrive_and_wait(); };
  co_await rt.blocking(std::move(job));
}

TEST(RuntimeBlocking, SlowJobsNeitherHoldTheWorkersNorEachOther) {
  Runtime rt(1, 2);  // one worker only
  ASSERT_TRUE(rt.start().ok());
  // Two jobs that can only finish together: they must run at the same time.
  auto both = std::make_shared<std::latch>(2);
  // With a latch of 2, a pool that ran one job at a time would leave the first waiting for a
  // second that never starts, and a.wait() would fail after five seconds.
  auto a = spawn_collect(rt, meet_in_a_job(rt, both));
  auto b = spawn_collect(rt, meet_in_a_job(rt, both));
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());

  // While a job holds a blocking thread, the single worker keeps serving tasks.
  auto release = std::make_shared<std::latch>(2);
  // The job's arrival takes the latch from 2 to 1 and blocks there; the test's own count_down()
  // below takes it to 0. The order of the two does not matter.
  auto held = spawn_collect(rt, meet_in_a_job(rt, release));
  auto quick = spawn_collect(rt, where_am_i());
  EXPECT_TRUE(quick.wait(2s));
  release->count_down();
  EXPECT_TRUE(held.wait());
}

// `began` is set once the job runs on a blocking thread: a job that has not
// begun when its task is cancelled or the runtime stops is dropped unrun, so a
// test of how a running job learns of the stop waits for it first.
asio::awaitable<int> job_until_stopped(Runtime& rt, std::shared_ptr<std::atomic<bool>> saw_stop,
                                       std::shared_ptr<std::atomic<bool>> began) {
  auto job = [saw_stop, began](std::stop_token stop) {
    began->store(true);
    // At most 5000 rounds of 1 ms, so a job that is never told to stop still ends after some
    // seconds, with saw_stop left false.
    for (int i = 0; i < 5000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
    saw_stop->store(stop.stop_requested());
    return 7;
  };
  co_return co_await rt.blocking(std::move(job));
}

TEST_F(RuntimeTest, CancellingATaskAbandonsItsJobAtOnceAndTellsTheJob) {
  auto saw_stop = make_flag();
  auto began = make_flag();
  auto s = spawn_collect(rt, job_until_stopped(rt, saw_stop, began));
  ASSERT_TRUE(eventually(*began));
  EXPECT_TRUE(s.cancel_and_expect_cancelled());
  // The task ends without waiting for its job, so the job may notice the stop a little later. It
  // gets about a second.
  for (int i = 0; i < 1000 && !saw_stop->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(saw_stop->load());
}

asio::awaitable<void> hold_the_pool(Runtime& rt, std::shared_ptr<std::latch> gate) {
  auto job = [gate] { gate->wait(); };
  co_await rt.blocking(std::move(job));
}

asio::awaitable<void> queued_job(Runtime& rt, std::shared_ptr<std::atomic<bool>> ran) {
  auto job = [ran] { ran->store(true); };
  co_await rt.blocking(std::move(job));
}

TEST(RuntimeBlocking, AJobAbandonedBeforeItBeginsNeverRuns) {
  // A single blocking thread, so one held job is enough to keep the next one in the queue.
  Runtime rt(1, 1);
  ASSERT_TRUE(rt.start().ok());
  auto gate = std::make_shared<std::latch>(1);
  auto holder = spawn_collect(rt, hold_the_pool(rt, gate));
  std::this_thread::sleep_for(20ms);  // the only blocking thread is now busy
  auto ran = make_flag();
  auto queued = spawn_collect(rt, queued_job(rt, ran));
  // Time for the second task to reach its co_await and queue its job; cancelling earlier would
  // test something else.
  std::this_thread::sleep_for(20ms);
  queued.handle.cancel();
  // The gate is still shut here, so the cancelled task must end without any help from the busy
  // pool.
  auto r = queued.wait(2s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(!r->ok() && r->error().cancelled);
  gate->count_down();
  ASSERT_TRUE(holder.wait());
  EXPECT_TRUE(rt.block_on(nothing()).ok());  // the pool has moved past the abandoned job
  // Leaves a moment in which a job wrongly kept in the queue would run and set the flag.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran->load());
}

asio::awaitable<int> a_job_awaited_here(Runtime& rt) {
  auto job = [] { return 7; };
  co_return co_await rt.blocking(std::move(job));
}

// The seam of tests: the hook runs on the blocking thread before the job,
// knows where the job was awaited, and holds it as long as it likes; a held
// job's stop_token reports the runtime stopping, so a hold never outlives it.
TEST(RuntimeBlocking, TheHookRunsBeforeEachJobAndCanHoldItUntilTheRuntimeStops) {
  // These four are declared before rt because the hook refers to them: locals are destroyed in
  // reverse order, so the runtime goes first.
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<bool> hold{false};
  std::latch held(1);
  Runtime rt(1, 1, [&](const zorvic::BlockingJobStart& job) {
    {
      std::lock_guard lock(mu);
      seen.push_back(std::string(thread_name()) + " " + job.where.function_name());
    }
    // The first job passes straight through, as hold is still false.
    if (!hold.load()) return;
    // The latch starts at 1 and may not be counted below zero, so this test can hold one job only.
    held.count_down();
    while (!job.stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(rt.start().ok());
  auto r = rt.block_on(a_job_awaited_here(rt));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("zorvic-blocking ")) << seen[0];
    // The text of function_name() differs between compilers, so only the coroutine's name is
    // looked for in it.
    EXPECT_NE(seen[0].find("a_job_awaited_here"), std::string::npos) << seen[0];
  }

  hold = true;
  auto held_one = spawn_collect(rt, a_job_awaited_here(rt));
  held.wait();
  EXPECT_FALSE(held_one.handle.finished());  // held
  // The hook's loop ends only through job.stop, so stop() has to raise that token before it waits
  // for the blocking thread.
  rt.stop();
  auto stopped = held_one.wait(2s);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->ok());
}

asio::awaitable<std::string> block_on_inside(Runtime& rt) {
  // The inner call runs on a worker. Its refusal comes back as an error result, not an exception,
  // so the message can be returned to the test.
  auto r = rt.block_on(nothing());
  co_return r.ok() ? std::string("waited") : r.error().message;
}

TEST_F(RuntimeTest, BlockOnRefusesTheRuntimesOwnThreads) {
  auto r = rt.block_on(block_on_inside(rt));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "block_on cannot wait on one of the runtime's own threads");
}

TEST(RuntimeBlocking, TheFreeFunctionNeedsARuntimeThread) {
  // This io_context runs on the test's own thread, which belongs to no Runtime. The exception
  // reaches the completion handler as an exception_ptr and is rethrown there to read its text.
  asio::io_context io;
  std::string what;
  asio::co_spawn(io, zorvic::blocking([] { return 1; }), [&](std::exception_ptr e, int) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::logic_error& x) { what = x.what(); }
  });
  io.run();
  EXPECT_EQ(what, "blocking() needs a runtime thread");
}

// ---- life cycle -----------------------------------------------------------------------------

TEST(RuntimeLife, StartRefusesBadSizesAndASecondStart) {
  Runtime none(0, 1);
  // Bad sizes are accepted by the constructor and refused by start().
  auto r = none.start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a runtime needs at least one worker thread and one blocking thread");

  Runtime rt(1, 1);
  ASSERT_TRUE(rt.start().ok());
  EXPECT_TRUE(rt.running());
  EXPECT_FALSE(rt.start().ok());
}

asio::awaitable<void> wait_on(zorvic::Semaphore sem, std::shared_ptr<std::atomic<bool>> unwound) {
  SetOnExit guard{unwound};
  auto permit = co_await sem.acquire();
}

TEST(RuntimeLife, StopCancelsWhatRunsAndCallsEveryCallbackOnce) {
  Runtime rt(2, 1);
  ASSERT_TRUE(rt.start().ok());
  auto sleep_unwound = make_flag();
  auto second = make_flag();
  auto sleeper = spawn_collect(rt, sleeps_for_an_hour(sleep_unwound, second));
  // No permits, and nobody releases one, so only the stop can end this wait.
  zorvic::Semaphore empty(0);
  auto waiter_unwound = make_flag();
  auto waiter = spawn_collect(rt, wait_on(empty, waiter_unwound));
  auto saw_stop = make_flag();
  auto began = make_flag();
  auto job = spawn_collect(rt, job_until_stopped(rt, saw_stop, began));
  ASSERT_TRUE(eventually(*began));
  // Only the job reports that it has begun; the sleeper and the waiter get this pause to reach
  // their waits.
  std::this_thread::sleep_for(20ms);

  const auto t0 = std::chrono::steady_clock::now();
  rt.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // not the sleeper's hour
  EXPECT_FALSE(rt.running());
  // Both are Spawned<int> and fit one loop; the waiter is a Spawned<void> and is checked apart.
  // The 0 ms limit means that the results must be there when stop() returns.
  for (auto* s : {&sleeper, &job}) {
    auto r = s->wait(0ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(!r->ok() && r->error().cancelled);
  }
  auto w = waiter.wait(0ms);
  ASSERT_TRUE(w);
  EXPECT_TRUE(!w->ok() && w->error().cancelled);
  EXPECT_TRUE(sleep_unwound->load());
  EXPECT_TRUE(waiter_unwound->load());
  // Not polled, unlike in the cancellation test: stop() has to wait for the running job to finish,
  // not just tell it.
  EXPECT_TRUE(saw_stop->load());

  // After stop: nothing runs, the callback says why, at once.
  auto late = spawn_collect(rt, where_am_i());
  auto r = late.wait(0ms);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().message, "the runtime is stopped");
  EXPECT_FALSE(rt.block_on(nothing()).ok());
  rt.post([] { ADD_FAILURE() << "posted after stop"; });
  rt.stop();  // again: nothing happens
}

TEST(RuntimeLife, TasksSpawnedBeforeStartRunOnStartOrEndAtStop) {
  {
    Runtime rt(1, 1);
    auto s = spawn_collect(rt, where_am_i());
    // ended_within() only looks at the future, so wait() can still take the result after it.
    EXPECT_FALSE(s.ended_within(10ms));
    ASSERT_TRUE(rt.start().ok());
    auto r = s.wait();
    ASSERT_TRUE(r && r->ok());
  }
  Runtime never_started(1, 1);
  // With no thread ever started, stop() itself has to see that the callback is called.
  auto s = spawn_collect(never_started, where_am_i());
  never_started.stop();
  auto r = s.wait(0ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(!r->ok() && r->error().cancelled);
}

TEST(RuntimeLife, TheDestructorStopsAndJoins) {
  auto unwound = make_flag();
  auto second = make_flag();
  // Declared outside the block so that the future outlives the runtime and can be looked at after
  // its destructor.
  std::future<TaskResult<int>> result;
  {
    Runtime rt(1, 1);
    ASSERT_TRUE(rt.start().ok());
    auto s = spawn_collect(rt, sleeps_for_an_hour(unwound, second));
    result = std::move(s.result);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(result.wait_for(0ms), std::future_status::ready);
  EXPECT_TRUE(unwound->load());
}

}  // namespace

namespace zorvic {
namespace {

using ForEachIndex = testing::StartedRuntime<1, 3>;

// In a task, every index runs exactly once, the blocking pool's threads join
// the caller (the caller alone cannot finish: each call waits until four
// threads have arrived), and the first exception comes back to the caller.
TEST_F(ForEachIndex, SpreadsTheIndexesOverTheBlockingPoolAndRethrows) {
  auto body = []() -> asio::awaitable<std::pair<std::vector<int>, std::size_t>> {
    // for_each_index is a plain call that returns when all indexes are done, so its function may
    // refer to these locals.
    std::vector<int> runs(64, 0);
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::atomic<int> arrived{0};
    for_each_index(runs.size(), [&](std::size_t i) {
      // One worker and three blocking threads make four. Indexes 0 to 3 each keep their thread
      // until all four have arrived, so no thread can take two of them. After five seconds they
      // give up, and a missing thread shows as a wrong count, not a hang.
      if (i < 4) {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      std::lock_guard lk(mu);
      ++runs[i];
      threads.insert(std::this_thread::get_id());
    });
    co_return std::pair{runs, threads.size()};
  };
  auto got = rt.block_on(body());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->first, std::vector<int>(64, 1));
  EXPECT_EQ(got->second, 4u);

  auto throwing = []() -> asio::awaitable<std::string> {
    try {
      for_each_index(10, [](std::size_t i) {
        if (i == 3) throw std::runtime_error("three");
      });
    } catch (const std::runtime_error& e) { co_return e.what(); }
    co_return "nothing thrown";
  };
  auto thrown = rt.block_on(throwing());
  ASSERT_TRUE(thrown.ok());
  EXPECT_EQ(*thrown, "three");
}

TEST(ForEachIndexOffTheRuntime, RunsOnTheCallerAlone) {
  // Neither the set nor the counter is guarded, which works only because every call happens on
  // this thread.
  std::set<std::thread::id> threads;
  std::size_t count = 0;
  for_each_index(10, [&](std::size_t) {
    threads.insert(std::this_thread::get_id());
    ++count;
  });
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace zorvic
