// Which of the window's events count as the person's input, how many have so
// far and when the last came, on a clock of the caller's. The idle rule takes
// each as activity; the page's replacement after the vault has left the
// screen waits for a quiet moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "zorvic/clock.hpp"

namespace zorvic::desktop {

class InputFilter {
 public:
  // Where an event arrived: at the window (key presses reach it before any
  // widget) or at a view of the page (clicks, scrolls and touches reach the
  // view under the pointer first).
  enum class Where { window, page };
  enum class Event { key_press, button_press, scroll, touch_begin, other };

  explicit InputFilter(std::shared_ptr<const Clock> clock);

  // Counts the event when it is input where it arrived: a key press at the
  // window, a click, scroll or touch at the page, so that each is counted
  // once. True when it counted.
  bool note(Where where, Event event);

  std::uint64_t count() const { return count_; }
  // Whether no input has come for at least `quiet` (true before any).
  bool quiet_for(std::chrono::nanoseconds quiet) const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::uint64_t count_ = 0;
  std::optional<MonoTime> last_;
};

}  // namespace zorvic::desktop
