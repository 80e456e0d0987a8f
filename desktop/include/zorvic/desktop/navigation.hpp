// What the window does with a navigation: only pages of the application's own
// origin load in it; a web link the person follows opens in the browser.
#pragma once

#include <string_view>

namespace zorvic::desktop {

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;     // the page asked for a new window
  bool link_clicked = false;   // the person followed a link
  bool user_gesture = false;   // it came from the person's own action
};

struct NavigationDecision {
  bool load = false;           // load it in the window
  bool open_in_browser = false;
};

NavigationDecision decide_navigation(const NavigationRequest& request);

}  // namespace zorvic::desktop
