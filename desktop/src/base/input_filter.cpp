/*
 * Counts the input events that matter for idleness and remembers when the last one came, on a
 * monotonic clock.
 */
#include "zorvic/desktop/input_filter.hpp"

#include <utility>

namespace zorvic::desktop {

InputFilter::InputFilter(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

bool InputFilter::note(Where where, Event event) {
  // Keys count only at the window, and buttons, scrolling and touches only elsewhere, so an event
  // noted at both places adds one.
  const bool counted = where == Where::window
                           ? event == Event::key_press
                           : event == Event::button_press || event == Event::scroll || event == Event::touch_begin;
  if (!counted) return false;
  ++count_;
  last_ = clock_->mono_now();
  return true;
}

bool InputFilter::quiet_for(std::chrono::nanoseconds quiet) const {
  // Before the first counted event, any span counts as quiet.
  return !last_ || clock_->mono_now() - *last_ >= quiet;
}

}  // namespace zorvic::desktop
