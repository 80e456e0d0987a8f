// Clocks: the monotonic clock and the wall clock, read together, behind an
// interface that tests replace.
//
//   std::shared_ptr<const Clock> clock = system_clock();   // the real clocks
//   ClockStamp last = clock->stamp();
//   ...
//   if (last.elapsed_secs(*clock) >= timeout_secs) lock_the_vault();
//
// The monotonic clock does not advance while the computer sleeps; the wall
// clock does, and can be set back. An elapsed time is therefore the larger of
// the two differences, a negative one counting as zero: time spent asleep
// counts, and setting the wall clock back does not shorten it.
//
// Tests use ManualClock and move each clock by hand:
//
//   auto clock = std::make_shared<ManualClock>();
//   ClockStamp s = clock->stamp();
//   clock->advance(59s);                       // both clocks
//   clock->advance_wall(10min);                // a suspend: only the wall clock
//   clock->set_wall(clock->wall_now() - 1h);   // the wall clock set back
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zorvic {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock;

// A monotonic and a wall-clock reading taken together.
struct ClockStamp {
  MonoTime mono{};
  WallTime wall{};

  // The time from this stamp to `later`: the larger of the monotonic and the
  // wall-clock differences; a negative difference (a clock set back) counts
  // as zero, so the result is never negative.
  std::chrono::nanoseconds elapsed_until(const ClockStamp& later) const noexcept;
  // The time elapsed from this stamp to the clock's current readings.
  std::chrono::nanoseconds elapsed(const Clock& clock) const noexcept;
  // The same in whole seconds, rounded down (59.9 s gives 59).
  std::uint64_t elapsed_secs(const Clock& clock) const noexcept;

  friend bool operator==(const ClockStamp&, const ClockStamp&) = default;
};

// The source of both readings. Implementations are safe to read from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime mono_now() const noexcept = 0;
  virtual WallTime wall_now() const noexcept = 0;
  // Both readings, monotonic first.
  ClockStamp stamp() const noexcept { return ClockStamp{mono_now(), wall_now()}; }
};

// The real clocks: std::chrono::steady_clock (CLOCK_MONOTONIC, which stops
// during a suspend) and std::chrono::system_clock.
class SystemClock final : public Clock {
 public:
  MonoTime mono_now() const noexcept override;
  WallTime wall_now() const noexcept override;
};

// The process's one SystemClock, shared.
std::shared_ptr<const Clock> system_clock();

// A clock for tests that moves only when told to. Readings start at
// `mono_start` and `wall_start`; every change is atomic, so other threads may
// read the clock while a test moves it. The monotonic clock only moves forward;
// the wall clock may be set anywhere.
class ManualClock final : public Clock {
 public:
  // 2026-01-01T00:00:00Z on the wall clock, one hour on the monotonic clock.
  ManualClock() noexcept;
  ManualClock(MonoTime mono_start, WallTime wall_start) noexcept;
  ManualClock(ManualClock&& other) noexcept;
  ManualClock& operator=(ManualClock&& other) noexcept;

  MonoTime mono_now() const noexcept override;
  WallTime wall_now() const noexcept override;

  // Moves both clocks forward by `d` (which must not be negative).
  void advance(std::chrono::nanoseconds d) noexcept;
  // Moves only the monotonic clock forward (`d` must not be negative).
  void advance_mono(std::chrono::nanoseconds d) noexcept;
  // Moves only the wall clock, forward or (with a negative `d`) back.
  void advance_wall(std::chrono::nanoseconds d) noexcept;
  // Sets the wall clock to `t`, earlier or later than now.
  void set_wall(WallTime t) noexcept;

 private:
  std::atomic<std::int64_t> mono_ns_;
  std::atomic<std::int64_t> wall_ns_;
};

}  // namespace zorvic
