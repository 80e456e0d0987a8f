// race, with_deadline and join_results: several waits inside one task.
#include <gtest/gtest.h>

#include "runtime_test_support.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/runtime/race.hpp"

using namespace std::chrono_literals;
using zorvic::Err;
using zorvic::Result;
using zorvic::Runtime;
using zorvic::testing::Flag;
using zorvic::testing::make_flag;
using zorvic::testing::SetOnExit;
using zorvic::testing::spawn_collect;

namespace {

class Combinators : public zorvic::testing::StartedRuntime<2, 4> {};

// finished is set once the sleep has run its course, while the guard's flag is expected on a
// cancelled wait too. The two together tell a cancelled wait from a completed one.
asio::awaitable<int> value_after(std::chrono::milliseconds d, int v, Flag unwound = nullptr, Flag finished = nullptr) {
  SetOnExit guard{unwound};
  co_await zorvic::sleep_for(d);
  // Both flags default to null for callers that do not watch them.
  if (finished) finished->store(true);
  co_return v;
}

asio::awaitable<void> throw_after(std::chrono::milliseconds d) {
  co_await zorvic::sleep_for(d);
  throw std::runtime_error("lost the connection");
}

// ---- race ------------------------------------------------------------------------------------

asio::awaitable<std::size_t> race_fast_and_slow(Flag slow_unwound, Flag slow_finished) {
  auto r = co_await zorvic::race(value_after(5ms, 1), value_after(1h, 2, slow_unwound, slow_finished));
  // By the time race answers, the loser has been cancelled and has unwound.
  EXPECT_TRUE(slow_unwound->load());
  // The index is the position of the winner among race's arguments, so 0 stands for the 5ms wait.
  co_return r.index();
}

TEST_F(Combinators, RaceAnswersTheFirstAndCancelsTheOther) {
  auto unwound = make_flag();
  auto finished = make_flag();
  // The limit also checks the cancelling: if race sat out the loser's hour, this wait would come
  // back empty.
  auto r = spawn_collect(rt, race_fast_and_slow(unwound, finished)).wait(2s);
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(**r, 0u);
  EXPECT_FALSE(finished->load());
}

asio::awaitable<std::string> race_with_a_failure_first() {
  try {
    // The throwing branch ends after 1ms, long before the other could give a value.
    co_await zorvic::race(value_after(1h, 1), throw_after(1ms));
  } catch (const std::runtime_error& e) { co_return e.what(); }
  // Reached if race returned instead of throwing, so the test sees a plain mismatch.
  co_return "no exception";
}

TEST_F(Combinators, RaceRethrowsWhenTheFirstToEndThrew) {
  auto r = spawn_collect(rt, race_with_a_failure_first()).wait(2s);
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(**r, "lost the connection");
}

// ---- with_deadline ---------------------------------------------------------------------------

asio::awaitable<std::pair<std::optional<int>, std::optional<int>>> two_deadlines(Flag slow_unwound) {
  // The two calls mirror each other: first the value comes long before the limit, then the limit
  // long before the value.
  auto in_time = co_await zorvic::with_deadline(value_after(1ms, 7), 1h);
  auto too_late = co_await zorvic::with_deadline(value_after(1h, 8, slow_unwound), 20ms);
  co_return std::pair(in_time, too_late);
}

TEST_F(Combinators, DeadlineGivesTheValueOrNothingAndCancelsTheLateOne) {
  auto unwound = make_flag();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = spawn_collect(rt, two_deadlines(unwound)).wait(30s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ((*r)->first, 7);
  EXPECT_EQ((*r)->second, std::nullopt);
  EXPECT_TRUE(unwound->load());
  // The second deadline has to run its full 20ms before it gives up.
  EXPECT_GE(took, 20ms);
  EXPECT_LT(took, 10s);  // not the late one's hour
}

asio::awaitable<bool> void_deadline() {
  // sleep_for yields no value, yet the caller must still learn whether it ended in time, which
  // has_value() tells.
  auto r = co_await zorvic::with_deadline(zorvic::sleep_for(1ms), 1h);
  co_return r.has_value();
}

TEST_F(Combinators, DeadlineOfAVoidWait) {
  auto r = rt.block_on(void_deadline());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
}

asio::awaitable<std::optional<int>> waits_under_a_long_deadline(Flag inner_unwound) {
  // Wait and limit are both an hour, so within the test nothing but a cancellation from outside
  // can end this.
  co_return co_await zorvic::with_deadline(value_after(1h, 1, inner_unwound), 1h);
}

TEST_F(Combinators, CancellingTheTaskReachesInsideADeadline) {
  auto unwound = make_flag();
  auto s = spawn_collect(rt, waits_under_a_long_deadline(unwound));
  EXPECT_TRUE(s.cancel_and_expect_cancelled());
  // The cancellation went through with_deadline into the coroutine it was waiting for.
  EXPECT_TRUE(unwound->load());
}

// ---- join_results ----------------------------------------------------------------------------

using Fetch = Result<int, std::string>;

// A failing branch fails after its delay, not at once, so the delays decide which of two branches
// is settled first.
struct Branch {
  std::chrono::milliseconds delay;
  bool fails;
};

// A request of the server client: it waits on the blocking pool, as a libcurl
// transfer does, and gives up when its stop_token says so.
asio::awaitable<Fetch> request(Runtime& rt, Branch b, int value, Flag abandoned) {
  // The lambda captures copies, so the transfer does not lean on the coroutine's frame.
  auto transfer = [b, abandoned](std::stop_token stop) {
    const auto until = std::chrono::steady_clock::now() + b.delay;
    while (std::chrono::steady_clock::now() < until) {
      // Looking between 1ms sleeps lets an abandoned transfer end soon after the stop request,
      // even with most of a minute left.
      if (stop.stop_requested()) {
        abandoned->store(true);
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  const bool completed = co_await rt.blocking(std::move(transfer));
  // Being stopped comes before b.fails: a transfer that did not run to its end never reports the
  // planned failure.
  if (!completed) co_return Err(std::string("abandoned"));
  if (b.fails) co_return Err("request " + std::to_string(value) + " failed");
  co_return value;
}

struct JoinCase {
  const char* name;
  Branch a, b;
  std::optional<std::string> error;  // none: both values
  bool a_abandoned, b_abandoned;
};
// GoogleTest finds this through argument-dependent lookup and prints the name in place of the
// struct's bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoinTable : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTable, FailsFastAndOtherwiseWaitsForBoth) {
  const JoinCase& c = GetParam();
  Runtime rt(2, 4);
  ASSERT_TRUE(rt.start().ok());
  auto a_abandoned = make_flag();
  auto b_abandoned = make_flag();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = rt.block_on(zorvic::join_results(request(rt, c.a, 1, a_abandoned), request(rt, c.b, 2, b_abandoned)));
  const auto took = std::chrono::steady_clock::now() - t0;
  // There are two layers: r tells whether the task itself ran to its end, and *r holds what
  // join_results answered.
  ASSERT_TRUE(r.ok()) << r.error().message;
  if (c.error) {
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error(), *c.error);
    EXPECT_LT(took, 20s);  // never waits for the slow one's minute
  } else {
    ASSERT_TRUE(r->ok());
    EXPECT_EQ((*r)->first, 1);
    EXPECT_EQ((*r)->second, 2);
    EXPECT_GE(took, std::max(c.a.delay, c.b.delay));  // done only after the slower one
  }
  // The abandoned transfer learns of it while the runtime still runs.
  for (int i = 0; i < 1000 && (a_abandoned->load() != c.a_abandoned || b_abandoned->load() != c.b_abandoned); ++i)
    std::this_thread::sleep_for(1ms);
  // The loop above gives up after 1000 rounds, so a flag that never becomes right fails here
  // instead of hanging the test. Where no abandonment is expected and none is seen, it ends at
  // once.
  EXPECT_EQ(a_abandoned->load(), c.a_abandoned);
  EXPECT_EQ(b_abandoned->load(), c.b_abandoned);
}

// In a_fails_while_b_waits, a fails after 5ms while b has nearly 60s to go, so b is stopped and
// its flag set. In b_succeeds_then_a_fails, b is done at 5ms and a fails at 40ms: the join still
// fails, but nothing was left running to abandon.
INSTANTIATE_TEST_SUITE_P(
    Pairs, JoinTable,
    ::testing::Values(JoinCase{"both_succeed_a_slower", {60ms, false}, {5ms, false}, std::nullopt, false, false},
                      JoinCase{"both_succeed_b_slower", {5ms, false}, {60ms, false}, std::nullopt, false, false},
                      JoinCase{"a_fails_while_b_waits", {5ms, true}, {60s, false}, "request 1 failed", false, true},
                      JoinCase{"b_fails_while_a_waits", {60s, false}, {5ms, true}, "request 2 failed", true, false},
                      JoinCase{
                          "b_succeeds_then_a_fails", {40ms, true}, {5ms, false}, "request 1 failed", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Throws rather than returning an Err, so the join has to deal with an exception and not with a
// failed Result.
asio::awaitable<Fetch> throws_soon() {
  co_await zorvic::sleep_for(5ms);
  throw std::runtime_error("bug in the decoder");
}

asio::awaitable<std::string> join_with_an_exception(Flag slow_unwound) {
  // The flag is a parameter and not a capture: a coroutine copies its parameters into its frame,
  // while captures stay in the lambda object and can be gone when it resumes.
  auto slow = [](Flag unwound) -> asio::awaitable<Fetch> { co_return co_await value_after(1h, 1, unwound); };
  try {
    (void)co_await zorvic::join_results(slow(slow_unwound), throws_soon());
  } catch (const std::runtime_error& e) { co_return e.what(); }
  co_return "no exception";
}

TEST_F(Combinators, JoinRethrowsAnExceptionAndCancelsTheOther) {
  auto unwound = make_flag();
  auto r = spawn_collect(rt, join_with_an_exception(unwound)).wait(2s);
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(**r, "bug in the decoder");
  // The slow branch was unwound within the 2s limit, far short of its hour.
  EXPECT_TRUE(unwound->load());
}

}  // namespace
