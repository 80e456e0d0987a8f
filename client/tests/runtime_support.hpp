// One asynchronous runtime for the client's tests, and helpers that run an
// awaitable on it to completion. Its blocking jobs can be held the way the
// test server holds a request:
//
//   auto g = blocking_holds().hold("derive_master_key_off_thread");  // the next derivation
//   ... start the operation on the runtime ...
//   ASSERT_TRUE(g->wait_arrived());   // it is inside the derivation now
//   ... sign another account in ...
//   g->release();
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorvic/runtime.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::testing {

// Holds of the test runtime's blocking jobs. A hold catches one job: the
// first to begin, after `skip` others like it went through, that was awaited in
// a function whose name holds `function_part`. The job waits at the gate until
// the test releases it (or the job is abandoned, or the runtime stops). Jobs no
// hold catches run at once.
class BlockingHolds {
 public:
  std::shared_ptr<Gate> hold(std::string function_part, std::size_t skip = 0) {
    auto gate = std::make_shared<Gate>();
    std::lock_guard lock(mutex_);
    holds_.push_back(Hold{std::move(function_part), skip, gate, false});
    return gate;
  }

  // Releases every hold and forgets them.
  void clear() {
    std::vector<Hold> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(holds_);
    }
    for (Hold& h : gone) h.gate->release();
  }

  // The runtime's hook.
  void on_job(const BlockingJobStart& job) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      for (Hold& h : holds_) {
        if (h.used || std::string_view(job.where.function_name()).find(h.function_part) == std::string_view::npos)
          continue;
        if (h.skip > 0) {
          --h.skip;
          continue;
        }
        h.used = true;
        gate = h.gate;
        break;
      }
    }
    if (!gate) return;
    std::stop_callback wake(job.stop, [&gate] { gate->wake(); });
    gate->pass([&job] { return job.stop.stop_requested(); });
  }

 private:
  struct Hold {
    std::string function_part;
    std::size_t skip = 0;
    std::shared_ptr<Gate> gate;
    bool used = false;
  };
  std::mutex mutex_;
  std::vector<Hold> holds_;
};

inline BlockingHolds& blocking_holds() {
  static BlockingHolds* holds = new BlockingHolds();  // lives until the process ends
  return *holds;
}

inline Runtime& test_runtime() {
  static Runtime* rt = [] {
    // Lives until the process ends.
    auto* r = new Runtime(4, 16, [](const BlockingJobStart& job) { blocking_holds().on_job(job); });
    auto started = r->start();
    if (!started) ADD_FAILURE() << started.error();
    return r;
  }();
  return *rt;
}

// Runs the awaitable as a task and returns its value.
template <class T>
T run_async(asio::awaitable<T> op) {
  auto r = test_runtime().block_on(std::move(op));
  if (!r) throw std::runtime_error("task failed: " + r.error().message);
  return std::move(*r);
}

// Runs the plain function `f` inside a task of `rt`, as a command runs, and
// returns its result.
template <class F>
auto in_task(Runtime& rt, F f) {
  using R = std::invoke_result_t<F&>;
  auto r = rt.block_on([](F g) -> asio::awaitable<R> { co_return g(); }(std::move(f)));
  if (!r) throw std::runtime_error("task failed: " + r.error().message);
  if constexpr (!std::is_void_v<R>) return std::move(*r);
}

// Runs the awaitable as a task, cancels the task once `ready()` has returned
// (the test waits there for what must have happened first, e.g. the request
// reaching the server), and returns what its callback received and how long
// the task took to end after the cancel.
template <class T, class Ready>
std::pair<TaskResult<T>, std::chrono::steady_clock::duration> run_cancelled_when(asio::awaitable<T> op, Ready ready) {
  std::promise<TaskResult<T>> done;
  auto result = done.get_future();
  TaskHandle task = test_runtime().spawn(std::move(op), [&done](TaskResult<T> r) { done.set_value(std::move(r)); });
  ready();
  const auto start = std::chrono::steady_clock::now();
  task.cancel();
  TaskResult<T> r = result.get();
  return {std::move(r), std::chrono::steady_clock::now() - start};
}

}  // namespace zorvic::testing
