/*
 * Measures elapsed time so that a clock that stands still or is set back does not hide it, and
 * supplies the real clock and one moved by hand. A ClockStamp pairs a monotonic and a wall
 * reading; the elapsed time is the larger forward difference of the two, so it is never negative.
 * ManualClock keeps both readings as atomic nanosecond counts, each changed on its own.
 */
#include "zorvic/clock.hpp"

#include <limits>

namespace zorvic {

namespace {

using std::chrono::nanoseconds;

static_assert(std::is_same_v<MonoTime::duration, nanoseconds>);
static_assert(std::is_same_v<WallTime::duration, nanoseconds>);

// later - earlier, but zero when negative and saturated when it does not fit
// (a wall clock set centuries away must not wrap around).
nanoseconds forward_difference(nanoseconds earlier, nanoseconds later) noexcept {
  std::int64_t d = 0;
  // On overflow d holds a wrapped value, so the order of the operands decides instead.
  if (__builtin_sub_overflow(later.count(), earlier.count(), &d))
    return later > earlier ? nanoseconds::max() : nanoseconds::zero();
  return d > 0 ? nanoseconds(d) : nanoseconds::zero();
}

}  // namespace

nanoseconds ClockStamp::elapsed_until(const ClockStamp& later) const noexcept {
  const nanoseconds m = forward_difference(mono.time_since_epoch(), later.mono.time_since_epoch());
  const nanoseconds w = forward_difference(wall.time_since_epoch(), later.wall.time_since_epoch());
  // With 5 s gone on the monotonic clock, a wall clock set back an hour still gives 5 s, and one
  // set forward an hour gives 3605 s.
  return m > w ? m : w;
}

nanoseconds ClockStamp::elapsed(const Clock& clock) const noexcept { return elapsed_until(clock.stamp()); }

std::uint64_t ClockStamp::elapsed_secs(const Clock& clock) const noexcept {
  // Whole seconds, rounded down: 1.9 s counts as 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed(clock)).count());
}

MonoTime SystemClock::mono_now() const noexcept { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wall_now() const noexcept { return std::chrono::system_clock::now(); }

std::shared_ptr<const Clock> system_clock() {
  // Built on first use, once even with several threads calling; later calls share it.
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

namespace {
// 2026-01-01T00:00:00Z.
constexpr std::int64_t kDefaultWallSecs = 1767225600;
}  // namespace

ManualClock::ManualClock() noexcept
    : ManualClock(MonoTime(std::chrono::hours(1)), WallTime(std::chrono::seconds(kDefaultWallSecs))) {}

ManualClock::ManualClock(MonoTime mono_start, WallTime wall_start) noexcept
    : mono_ns_(mono_start.time_since_epoch().count()), wall_ns_(wall_start.time_since_epoch().count()) {}

ManualClock::ManualClock(ManualClock&& other) noexcept
    : mono_ns_(other.mono_ns_.load()), wall_ns_(other.wall_ns_.load()) {}

ManualClock& ManualClock::operator=(ManualClock&& other) noexcept {
  mono_ns_.store(other.mono_ns_.load());
  wall_ns_.store(other.wall_ns_.load());
  return *this;
}

MonoTime ManualClock::mono_now() const noexcept { return MonoTime(nanoseconds(mono_ns_.load())); }
WallTime ManualClock::wall_now() const noexcept { return WallTime(nanoseconds(wall_ns_.load())); }

void ManualClock::advance(nanoseconds d) noexcept {
  advance_mono(d);
  advance_wall(d);
}

void ManualClock::advance_mono(nanoseconds d) noexcept {
  // A negative step is ignored here but not in advance_wall: advance(-5s) leaves the monotonic
  // time as it is and sets the wall time back 5 s.
  if (d > nanoseconds::zero()) mono_ns_.fetch_add(d.count());
}

void ManualClock::advance_wall(nanoseconds d) noexcept { wall_ns_.fetch_add(d.count()); }

void ManualClock::set_wall(WallTime t) noexcept { wall_ns_.store(t.time_since_epoch().count()); }

}  // namespace zorvic
