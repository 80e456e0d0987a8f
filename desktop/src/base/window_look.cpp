/*
 * Decides from the desktop's settings whether the appearance is dark.
 */
#include "zorvic/desktop/window_look.hpp"

namespace zorvic::desktop {
namespace {

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  for (std::string_view e : endings)
    if (text.ends_with(e)) return true;
  return false;
}

}  // namespace

bool appearance_is_dark(const DesktopAppearance& a) {
  if (a.prefer_dark) return true;
  // An override settles the matter alone: with "Adwaita" set here, a theme name ending in "-dark"
  // is not looked at. Only the override may use the ":dark" form.
  if (a.theme_override) return ends_with_any(a.theme_override, {"-dark", "-Dark", ":dark"});
  return a.theme_name && ends_with_any(a.theme_name, {"-dark", "-Dark"});
}

}  // namespace zorvic::desktop
