/*
 * Sends messages through g_log and checks that, after route_glib_log, the program's log receives
 * each one with its domain as the target, its formatted text and the matching level.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "zorvic/desktop/glib_log.hpp"

using namespace zorvic;
using namespace zorvic::desktop;

TEST(GlibLog, LibraryMessagesReachTheProgramsLogWithTheirDomainAndLevel) {
  route_glib_log();
  struct Case {
    GLogLevelFlags flags;
    log::Level level;
  } cases[] = {
      {G_LOG_LEVEL_CRITICAL, log::Level::error}, {G_LOG_LEVEL_WARNING, log::Level::warn},
      {G_LOG_LEVEL_MESSAGE, log::Level::info},   {G_LOG_LEVEL_INFO, log::Level::info},
      {G_LOG_LEVEL_DEBUG, log::Level::debug},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    g_log("Gtk", c.flags, "a widget said %d", 42);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].target, "Gtk");
    EXPECT_EQ(events[0].message, "a widget said 42");
  }
  // Tested through the mapping alone, because g_log aborts the process at this level. The added
  // fatal flag must not change the result.
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), log::Level::error);
}
