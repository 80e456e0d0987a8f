/*
 * Checks the time measured between stamps that pair a monotonic reading with a wall reading. Table
 * cases move the two clocks of a ManualClock by different steps and expect the larger difference,
 * never below zero. Further tests cover stamps in reverse order, a difference too large for the
 * duration type, and the manual clock's own rules. The last test sleeps for real on the system
 * clock.
 */
#include "zorvic/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using zorvic::ClockStamp;
using zorvic::ManualClock;
using zorvic::MonoTime;
using zorvic::WallTime;

namespace {

struct ElapsedCase {
  const char* name;
  std::chrono::nanoseconds mono_step;  // how far the monotonic clock moves
  std::chrono::nanoseconds wall_step;  // how far the wall clock moves (may be negative)
  std::chrono::nanoseconds elapsed;
  // Whole seconds, cut and not rounded: 59900ms gives 59.
  std::uint64_t secs;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ElapsedCase.
// A failure then prints the case's name instead of its raw bytes.
void PrintTo(const ElapsedCase& c, std::ostream* os) { *os << c.name; }

class ElapsedTest : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTest, IsTheLargerDifferenceNeverNegative) {
  const ElapsedCase& c = GetParam();
  ManualClock clock;
  const ClockStamp start = clock.stamp();
  clock.advance_mono(c.mono_step);
  clock.advance_wall(c.wall_step);
  EXPECT_EQ(start.elapsed(clock), c.elapsed);
  EXPECT_EQ(start.elapsed_secs(clock), c.secs);
}

// The names become part of the test names, so gtest needs them unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Clocks, ElapsedTest,
                         ::testing::Values(ElapsedCase{"nothing_moved", 0s, 0s, 0s, 0},
                                           ElapsedCase{"both_agree", 60s, 60s, 60s, 60},
                                           ElapsedCase{"just_under_a_minute", 59900ms, 59900ms, 59900ms, 59},
                                           // A suspend: the monotonic clock stood still while the wall clock ran.
                                           ElapsedCase{"asleep", 10s, 10s + 15min, 10s + 15min, 910},
                                           // The wall clock set back an hour: the monotonic clock still counts.
                                           ElapsedCase{"wall_set_back", 30s, 30s - 1h, 30s, 30},
                                           // The wall clock set back further than the monotonic clock moved.
                                           ElapsedCase{"only_wall_back", 0s, -5min, 0s, 0},
                                           ElapsedCase{"wall_ahead_by_a_fraction", 1s, 1500ms, 1500ms, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockStamp, ElapsedUntilAnEarlierStampIsZero) {
  ManualClock clock;
  clock.advance(1h);
  const ClockStamp later = clock.stamp();
  const ClockStamp earlier{later.mono - 10s, later.wall - 10s};
  EXPECT_EQ(later.elapsed_until(earlier), 0ns);
  EXPECT_EQ(earlier.elapsed_until(later), 10s);
}

TEST(ClockStamp, WallClocksCenturiesApartSaturateInsteadOfWrapping) {
  const auto far_past = WallTime(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min() + 1));
  const auto far_future = WallTime(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()));
  // The wall readings lie 2^64 - 2 nanoseconds apart, about twice what the duration can hold,
  // while the monotonic ones differ by an hour. A wrapped wall difference would come out as -2 and
  // lose to that hour, so the expected maximum shows that it is limited first.
  const ClockStamp a{MonoTime(1h), far_past};
  const ClockStamp b{MonoTime(2h), far_future};
  EXPECT_EQ(a.elapsed_until(b), std::chrono::nanoseconds::max());
  EXPECT_EQ(b.elapsed_until(a), 0ns);  // both clocks read earlier: zero
}

TEST(ManualClock, MovesEachClockOnItsOwn) {
  ManualClock clock(MonoTime(5s), WallTime(100s));
  clock.advance_mono(2s);
  EXPECT_EQ(clock.mono_now(), MonoTime(7s));
  EXPECT_EQ(clock.wall_now(), WallTime(100s));
  // The wall clock does accept a negative step: 100s becomes 70s, with the monotonic reading left
  // at 7s.
  clock.advance_wall(-30s);
  EXPECT_EQ(clock.wall_now(), WallTime(70s));
  clock.set_wall(WallTime(1000s));
  EXPECT_EQ(clock.stamp(), (ClockStamp{MonoTime(7s), WallTime(1000s)}));
  clock.advance_mono(-1s);  // the monotonic clock never goes back
  EXPECT_EQ(clock.mono_now(), MonoTime(7s));
}

TEST(ManualClock, StartsOnANewYearAndKeepsItsReadingsWhenMoved) {
  ManualClock clock;
  EXPECT_EQ(clock.wall_now(), WallTime(std::chrono::seconds(1767225600)));  // 2026-01-01T00:00:00Z
  clock.advance(3s);
  // Taken before the move, so that the moved-from clock need not be read afterwards.
  const ClockStamp before = clock.stamp();
  ManualClock moved(std::move(clock));
  EXPECT_EQ(moved.stamp(), before);
}

TEST(SystemClock, MeasuresRealTime) {
  const auto clock = zorvic::system_clock();
  EXPECT_EQ(clock, zorvic::system_clock());
  const ClockStamp start = clock->stamp();
  std::this_thread::sleep_for(20ms);
  const auto e = start.elapsed(*clock);
  // sleep_for blocks for at least the time asked, hence the tight lower bound. The upper one is
  // loose, as a busy machine may wake the thread late.
  EXPECT_GE(e, 20ms);
  EXPECT_LT(e, 10s);
}

}  // namespace
