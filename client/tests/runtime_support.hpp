// One asynchronous runtime for the client's tests, and helpers that run an
// awaitable on it to completion.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "zorvic/runtime.hpp"

namespace zorvic::testing {

inline Runtime& test_runtime() {
  static Runtime* rt = [] {
    auto* r = new Runtime(4, 16);  // lives until the process ends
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

// Runs the awaitable as a task, cancels the task after `after`, and returns
// what its callback received and how long the task took to end.
template <class T>
std::pair<TaskResult<T>, std::chrono::steady_clock::duration> run_cancelled_after(asio::awaitable<T> op,
                                                                                  std::chrono::milliseconds after) {
  std::promise<TaskResult<T>> done;
  auto result = done.get_future();
  const auto start = std::chrono::steady_clock::now();
  TaskHandle task = test_runtime().spawn(std::move(op), [&done](TaskResult<T> r) { done.set_value(std::move(r)); });
  std::this_thread::sleep_for(after);
  task.cancel();
  TaskResult<T> r = result.get();
  return {std::move(r), std::chrono::steady_clock::now() - start};
}

}  // namespace zorvic::testing
