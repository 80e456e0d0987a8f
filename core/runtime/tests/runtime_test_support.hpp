// Helpers for the runtime's tests: spawn a task and wait for its result with a
// time limit, so that a task that never ends fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zorvic/runtime.hpp"

namespace zorvic::testing {

template <class T>
struct Spawned {
  std::future<TaskResult<T>> result;
  TaskHandle handle;

  // The task's result, or none (and a test failure) when it has not ended in time.
  std::optional<TaskResult<T>> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (result.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not end within " << limit.count() << " ms";
      return std::nullopt;
    }
    return result.get();
  }
  // Lets the task reach its wait, cancels it, and checks that it ended as a
  // cancelled task within two seconds.
  ::testing::AssertionResult cancel_and_expect_cancelled(
      std::chrono::milliseconds settle = std::chrono::milliseconds(20)) {
    std::this_thread::sleep_for(settle);
    handle.cancel();
    if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
      return ::testing::AssertionFailure() << "the task did not end after cancel()";
    auto r = result.get();
    if (r.ok()) return ::testing::AssertionFailure() << "the task ended normally";
    if (!r.error().cancelled || r.error().message != "task cancelled")
      return ::testing::AssertionFailure() << "the task failed: " << r.error().message;
    return ::testing::AssertionSuccess();
  }
  bool ended_within(std::chrono::milliseconds limit) { return result.wait_for(limit) == std::future_status::ready; }
};

template <class T>
Spawned<T> spawn_collect(Runtime& rt, asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<TaskResult<T>>>();
  Spawned<T> s;
  s.result = done->get_future();
  s.handle = rt.spawn(std::move(task), [done](TaskResult<T> r) { done->set_value(std::move(r)); });
  return s;
}

inline std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A flag a task sets, for the test's thread to see what the task did.
using Flag = std::shared_ptr<std::atomic<bool>>;

// Sets a flag when destroyed: shows that a cancelled coroutine unwound.
struct SetOnExit {
  Flag flag;
  ~SetOnExit() {
    if (flag) flag->store(true);
  }
};

inline Flag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Whether `holds()` comes true within `limit`, asked again every millisecond
// until then: a wait for what other threads do, however long a loaded machine
// takes to get to it; the limit only ends a test whose condition never comes.
template <class Condition>
bool eventually(Condition holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= end) return holds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
inline bool eventually(const std::atomic<bool>& flag) {
  return eventually([&flag] { return flag.load(); });
}

// A fixture whose runtime, with these pool sizes, is started before each test.
template <std::size_t Workers, std::size_t Blocking>
class StartedRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt.start().ok()); }
  Runtime rt{Workers, Blocking};
};

}  // namespace zorvic::testing
