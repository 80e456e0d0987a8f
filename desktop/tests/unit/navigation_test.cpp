/*
 * Checks the rules for leaving the page and for reporting window focus, each with a table of cases
 * run in a loop. For navigation, a row holds one request and the two flags expected of the
 * decision, so two falses mean the request goes nowhere. For focus, a row holds successive active
 * states and the events that a new tracker must return for them.
 */
#include <gtest/gtest.h>

#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/navigation.hpp"

using namespace zorvic::desktop;

TEST(Navigation, OnlyTheAppsOwnPagesLoadAndOnlyFollowedWebLinksOpenOutside) {
  // The flags after the address are set by position, and a row with just an address takes their
  // defaults. Two web addresses differ in the last flag: false, true, true opens the browser,
  // while false, true, false opens nothing.
  struct Case {
    const char* what;
    NavigationRequest request;
    bool load, open;
  } cases[] = {
      {"the entry page", {"zorvic-app://localhost/index.html"}, true, false},
      {"a reload of the origin", {"zorvic-app://localhost/"}, true, false},
      {"a followed web link", {"https://example.com/a", false, true, true}, false, true},
      {"a followed mail link", {"mailto:help@example.com", false, true, true}, false, true},
      {"a script's redirect", {"https://example.com/", false, false, false}, false, false},
      {"a link clicked by script", {"https://example.com/", false, true, false}, false, false},
      {"a dropped file", {"file:///home/me/secrets.csv", false, false, true}, false, false},
      {"a followed file link", {"file:///etc/passwd", false, true, true}, false, false},
      {"another host of the scheme", {"zorvic-app://evil/index.html", false, true, true}, false, false},
      {"a new window of the app", {"zorvic-app://localhost/index.html", true, true, true}, false, false},
      {"a new window for a web link", {"https://example.com/", true, false, true}, false, true},
      {"a popup by script", {"https://example.com/", true, false, false}, false, false},
      {"about:blank", {"about:blank"}, false, false},
  };
  for (const auto& c : cases) {
    NavigationDecision d = decide_navigation(c.request);
    EXPECT_EQ(d.load, c.load) << c.what;
    EXPECT_EQ(d.open_in_browser, c.open) << c.what;
  }
}

TEST(FocusTracker, ReportsLossOnlyAfterTheWindowWasActiveAndOncePerChange) {
  using K = WindowEvent::Kind;
  struct Case {
    std::vector<bool> changes;
    std::vector<K> events;
  } cases[] = {
      {{false}, {}},
      {{false, false}, {}},
      {{true, false}, {K::focus_gained, K::focus_lost}},
      {{true, true, false, false}, {K::focus_gained, K::focus_lost}},
      {{true, false, true, false}, {K::focus_gained, K::focus_lost, K::focus_gained, K::focus_lost}},
  };
  for (const auto& c : cases) {
    FocusTracker t;
    std::vector<K> events;
    // An empty result means there is no change to report: true, true, false, false makes four
    // calls but two events.
    for (bool active : c.changes)
      if (auto e = t.update(active)) events.push_back(*e);
    EXPECT_EQ(events, c.events);
  }
}
