#include "zorvic/desktop/navigation.hpp"

#include "zorvic/desktop/page_calls.hpp"

namespace zorvic::desktop {
namespace {

bool opens_in_browser(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

}  // namespace

NavigationDecision decide_navigation(const NavigationRequest& r) {
  NavigationDecision d;
  // No page ever opens a second window, and nothing but the application's
  // own origin loads in this one: not a dropped file, not a redirect.
  d.load = !r.new_window && is_app_uri(r.uri);
  // A web link the person followed goes to the browser instead.
  d.open_in_browser = !d.load && r.user_gesture && (r.link_clicked || r.new_window) && opens_in_browser(r.uri);
  return d;
}

}  // namespace zorvic::desktop
