// The colour the window shows before the page has painted: the page's own
// ground, light or dark as the page's "system" theme will pick it, so that the
// window opens at once without a flash of another colour.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvic::desktop {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The page's ground (styles.css, --ground) in its two themes.
inline constexpr Rgb kGroundLight{0xf3, 0xf5, 0xf1};
inline constexpr Rgb kGroundDark{0x0e, 0x15, 0x13};

// What the desktop says about dark appearance, as the webview reads it for the
// page's prefers-color-scheme: the "prefer dark" setting, else a GTK_THEME
// override naming a dark variant, else a theme name ending in "-dark".
struct DesktopAppearance {
  bool prefer_dark = false;
  const char* theme_override = nullptr;  // GTK_THEME, or null
  const char* theme_name = nullptr;      // the gtk-theme-name setting, or null
};

bool appearance_is_dark(const DesktopAppearance& appearance);

inline Rgb start_ground(const DesktopAppearance& appearance) {
  return appearance_is_dark(appearance) ? kGroundDark : kGroundLight;
}

}  // namespace zorvic::desktop
