#include "zorvic/desktop/input_filter.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace zorvic;
using namespace zorvic::desktop;

using Where = InputFilter::Where;
using Event = InputFilter::Event;

TEST(InputFilter, CountsEachInputOnceWhereItArrivesFirst) {
  // Key presses reach the window before any widget; clicks, scrolls and
  // touches reach the page's view under the pointer first, and may reach the
  // window after.
  struct Case {
    Where where;
    Event event;
    bool counted;
  } cases[] = {
      {Where::window, Event::key_press, true},  {Where::page, Event::key_press, false},
      {Where::page, Event::button_press, true}, {Where::window, Event::button_press, false},
      {Where::page, Event::scroll, true},       {Where::window, Event::scroll, false},
      {Where::page, Event::touch_begin, true},  {Where::window, Event::touch_begin, false},
      {Where::window, Event::other, false},     {Where::page, Event::other, false},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualClock>();
    InputFilter filter(clock);
    clock->advance(10s);
    EXPECT_EQ(filter.note(c.where, c.event), c.counted);
    EXPECT_EQ(filter.count(), c.counted ? 1u : 0u);
    // What does not count leaves the quiet as it was.
    EXPECT_EQ(filter.quiet_for(1s), !c.counted);
  }
}

TEST(InputFilter, QuietFromTheLastInputOnItsClock) {
  auto clock = std::make_shared<ManualClock>();
  InputFilter filter(clock);
  EXPECT_TRUE(filter.quiet_for(1s));  // no input yet
  filter.note(Where::window, Event::key_press);
  EXPECT_FALSE(filter.quiet_for(1s));
  clock->advance(999ms);
  EXPECT_FALSE(filter.quiet_for(1s));
  filter.note(Where::page, Event::button_press);
  clock->advance(999ms);
  EXPECT_FALSE(filter.quiet_for(1s));  // the second input counts from its own time
  clock->advance(1ms);
  EXPECT_TRUE(filter.quiet_for(1s));
  filter.note(Where::page, Event::other);
  EXPECT_TRUE(filter.quiet_for(1s));
  EXPECT_EQ(filter.count(), 2u);
}
