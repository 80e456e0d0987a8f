// Channels and semaphores between tasks.
#include <gtest/gtest.h>

#include <numeric>

#include "runtime_test_support.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/runtime/channel.hpp"
#include "zorvic/runtime/race.hpp"
#include "zorvic/runtime/semaphore.hpp"

using namespace std::chrono_literals;
using zorvic::Channel;
using zorvic::Semaphore;
using zorvic::testing::eventually;
using zorvic::testing::Flag;
using zorvic::testing::make_flag;
using zorvic::testing::spawn_collect;

namespace {

class Channels : public zorvic::testing::StartedRuntime<4, 1> {};

// The flag is set after the send has returned, so a false flag means the sender is still waiting.
asio::awaitable<bool> send_and_mark(Channel<int> ch, int v, Flag done) {
  const bool ok = co_await ch.send(v);
  done->store(true);
  co_return ok;
}

asio::awaitable<std::optional<int>> receive_one(Channel<int> ch) { co_return co_await ch.receive(); }

TEST_F(Channels, ASenderWaitsForRoomAndValuesKeepTheirOrder) {
  // Room for one value: the first send fills it and the second has to wait for a receive.
  Channel<int> ch(1);
  auto first_done = make_flag();
  auto second_done = make_flag();
  auto first = spawn_collect(rt, send_and_mark(ch, 1, first_done));
  // Waiting here fixes the order: 1 is in the channel before the second sender starts.
  ASSERT_TRUE(first.wait());
  auto second = spawn_collect(rt, send_and_mark(ch, 2, second_done));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_done->load());  // the channel holds 1 already

  auto r1 = rt.block_on(receive_one(ch));
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(*r1, 1);
  auto s2 = second.wait();  // taking 1 made room for 2
  ASSERT_TRUE(s2 && s2->ok());
  // s2 is the optional from wait() around the task's result, so two dereferences reach the bool
  // that send returned.
  EXPECT_TRUE(**s2);
  auto r2 = rt.block_on(receive_one(ch));
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(*r2, 2);
}

// Counts live copies, to show that close() drops what was queued.
struct Counted {
  std::shared_ptr<std::atomic<int>> live;
  explicit Counted(std::shared_ptr<std::atomic<int>> l) : live(std::move(l)) { ++*live; }
  Counted(const Counted& o) : live(o.live) { ++*live; }
  // A move hands the pointer over and leaves null behind, so the count stays the same and the
  // source's destructor skips it.
  Counted(Counted&& o) noexcept : live(std::move(o.live)) {}
  ~Counted() {
    if (live) --*live;
  }
};

asio::awaitable<bool> send_counted(Channel<Counted> ch, std::shared_ptr<std::atomic<int>> live) {
  co_return co_await ch.send(Counted(live));
}

asio::awaitable<bool> receive_counted(Channel<Counted> ch) {
  auto v = co_await ch.receive();
  co_return v.has_value();
}

TEST_F(Channels, CloseFailsSendersEndsReceiversAndDropsQueuedValues) {
  auto live = std::make_shared<std::atomic<int>>(0);
  // The first value fills the channel, so the second send waits while holding a Counted of its
  // own. That makes two live.
  Channel<Counted> full(1);
  ASSERT_TRUE(rt.block_on(send_counted(full, live)).ok());
  auto waiting_sender = spawn_collect(rt, send_counted(full, live));
  Channel<Counted> empty(1);
  auto waiting_receiver = spawn_collect(rt, receive_counted(empty));
  // The waiting sender's value is made.
  EXPECT_TRUE(eventually([&] { return live->load() == 2; }));

  full.close();
  empty.close();
  auto s = waiting_sender.wait();
  ASSERT_TRUE(s && s->ok());
  EXPECT_FALSE(**s);
  auto r = waiting_receiver.wait();
  ASSERT_TRUE(r && r->ok());
  EXPECT_FALSE(**r);
  // Zero means that both the queued value and the one the waiting sender held are gone.
  EXPECT_EQ(live->load(), 0);
  EXPECT_TRUE(full.closed());

  auto late = rt.block_on(send_counted(full, live));
  ASSERT_TRUE(late.ok());
  EXPECT_FALSE(*late);
  EXPECT_EQ(live->load(), 0);
  // The value queued before close() was dropped, so a receive finds nothing.
  auto after = rt.block_on(receive_counted(full));
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(*after);
}

asio::awaitable<std::pair<std::optional<std::optional<int>>, std::optional<int>>> give_up_then_receive(
    Channel<int> ch) {
  // Nothing has been sent yet, so this receive runs out its 10ms.
  auto gave_up = co_await zorvic::with_deadline(ch.receive(), 10ms);
  const bool sent = co_await ch.send(5);
  EXPECT_TRUE(sent);
  // If the abandoned receive still stood in line it could swallow the 5, and this one would wait
  // in vain.
  auto later = co_await ch.receive();
  co_return std::pair(gave_up, later);
}

TEST_F(Channels, AReceiveThatGaveUpTakesNothing) {
  auto r = rt.block_on(give_up_then_receive(Channel<int>(1)));
  ASSERT_TRUE(r.ok());
  // This compares the outer optional, which is empty when the deadline passed. An empty inner one
  // would mean that receive itself ended without a value.
  EXPECT_EQ(r->first, std::nullopt);
  EXPECT_EQ(r->second, 5);
}

asio::awaitable<std::optional<int>> give_up_sending(Channel<int> ch) {
  co_await ch.send(1);
  // The 1 fills the single slot the caller gave the channel, so this send must wait until its
  // limit.
  auto gave_up = co_await zorvic::with_deadline(ch.send(2), 10ms);
  EXPECT_EQ(gave_up, std::nullopt);
  auto first = co_await ch.receive();
  // The abandoned 2 never arrives: the next value is 3.
  co_await ch.send(3);
  auto next = co_await ch.receive();
  EXPECT_EQ(first, 1);
  co_return next;
}

TEST_F(Channels, ASendThatGaveUpDeliversNothing) {
  auto r = rt.block_on(give_up_sending(Channel<int>(1)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 3);
}

asio::awaitable<void> send_range(Channel<int> ch, int from, int count) {
  for (int i = from; i < from + count; ++i) co_await ch.send(i);
}

asio::awaitable<long> receive_sum(Channel<int> ch, int count) {
  long sum = 0;
  // A receive that ends without a value adds -1000000, which spoils the sum instead of passing
  // unnoticed.
  for (int i = 0; i < count; ++i) sum += (co_await ch.receive()).value_or(-1000000);
  co_return sum;
}

TEST_F(Channels, ManySendersOnManyThreadsLoseNothing) {
  constexpr int kSenders = 8, kEach = 200;
  // With room for one value, the eight senders keep having to wait for the receiver and for one
  // another.
  Channel<int> ch(1);
  std::vector<zorvic::testing::Spawned<void>> senders;
  // Sender s sends s * 200 up to s * 200 + 199, so together they send 0 to 1599 once each.
  for (int s = 0; s < kSenders; ++s) senders.push_back(spawn_collect(rt, send_range(ch, s * kEach, kEach)));
  auto sum = spawn_collect(rt, receive_sum(ch, kSenders * kEach)).wait(10s);
  ASSERT_TRUE(sum && sum->ok());
  const long n = kSenders * kEach;
  // The sum of 0 to 1599 is 1600 * 1599 / 2 = 1279200; losing or repeating one value other than 0
  // would change it.
  EXPECT_EQ(**sum, n * (n - 1) / 2);
  for (auto& s : senders) EXPECT_TRUE(s.wait());
}

// ---- semaphore -------------------------------------------------------------------------------

asio::awaitable<void> hold_permit(Semaphore sem, std::shared_ptr<std::vector<int>> order, std::mutex* mu, int id,
                                  Channel<int> release) {
  // The permit is a local, so it is held across the receive below and goes back when the coroutine
  // ends.
  auto permit = co_await sem.acquire();
  {
    // Holders may run on different threads. The block ends the lock before the co_await, because
    // the coroutine may resume on another thread and a std::mutex must be unlocked by the thread
    // that locked it.
    std::lock_guard lk(*mu);
    order->push_back(id);
  }
  co_await release.receive();
}

TEST_F(Channels, SemaphoreLetsInAsManyAsItHasPermitsInArrivalOrder) {
  Semaphore sem(2);
  std::mutex mu;
  auto order = std::make_shared<std::vector<int>>();
  auto let_in = [&] {
    std::lock_guard lk(mu);
    return *order;
  };
  // There is room for all four signals, so no send has to wait for a holder to read it.
  Channel<int> release(8);
  std::vector<zorvic::testing::Spawned<void>> holders;
  for (int id = 1; id <= 4; ++id) {
    holders.push_back(spawn_collect(rt, hold_permit(sem, order, &mu, id, release)));
    // Each holder has its permit or stands in line before the next comes.
    ASSERT_TRUE(eventually([&] { return let_in().size() + sem.waiting() == static_cast<std::size_t>(id); }))
        << "holder " << id << " neither got in nor waits";
  }
  EXPECT_EQ(let_in(), (std::vector<int>{1, 2}));
  EXPECT_EQ(sem.waiting(), 2u);
  EXPECT_EQ(sem.available(), 0u);
  // ASSERT_TRUE inside a lambda returns from the lambda alone; the test itself goes on.
  auto send = [&](int v) { ASSERT_TRUE(rt.block_on(release.send(v)).ok()); };
  send(0);  // one holder lets go: the longest waiter (3) gets in
  ASSERT_TRUE(eventually([&] { return let_in().size() == 3; }));
  EXPECT_EQ(let_in(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(sem.waiting(), 1u);
  // Three of the four holders have yet to be signalled, 4 among them, which gets in when the next
  // one lets go.
  send(0);
  send(0);
  send(0);
  for (auto& h : holders) EXPECT_TRUE(h.wait());
  EXPECT_EQ(let_in(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(sem.available(), 2u);
  EXPECT_EQ(sem.waiting(), 0u);
}

asio::awaitable<bool> acquire_in_time(Semaphore sem, std::chrono::milliseconds limit) {
  // An empty optional means the limit passed. A permit won in time lives in p and goes back when
  // this coroutine ends.
  auto p = co_await zorvic::with_deadline(sem.acquire(), limit);
  co_return p.has_value();
}

asio::awaitable<void> take_and_keep(Semaphore sem, Channel<int> release) {
  auto permit = co_await sem.acquire();
  co_await release.receive();
}

TEST_F(Channels, AWaiterThatGaveUpTakesNoPermit) {
  Semaphore sem(1);
  Channel<int> release(1);
  auto holder = spawn_collect(rt, take_and_keep(sem, release));
  // The single permit must be gone before the timed acquire starts, or that one would get it.
  ASSERT_TRUE(eventually([&] { return sem.available() == 0; }));
  auto r = rt.block_on(acquire_in_time(sem, 10ms));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  ASSERT_TRUE(rt.block_on(release.send(0)).ok());
  ASSERT_TRUE(holder.wait());
  // Had the waiter that gave up still been given the permit, the count would be 0 here.
  EXPECT_EQ(sem.available(), 1u);
  auto again = rt.block_on(acquire_in_time(sem, 1s));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again);
  EXPECT_EQ(sem.available(), 1u);  // the permit went back when the task ended
}

}  // namespace
