/*
 * Checks that the window starts in the colour its page will have. A table fixes when a desktop
 * counts as dark, from its preference, the GTK_THEME override and the theme name. The second test
 * reads the colours out of the shipped style sheet and compares them with the constants used for
 * the window.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zorvic/desktop/assets.hpp"
#include "zorvic/desktop/window_look.hpp"

namespace zorvic::desktop {
AssetTable shipped_assets();
}

using namespace zorvic::desktop;

TEST(WindowLook, DarkAsTheWebviewReadsTheDesktopForThePage) {
  struct Case {
    DesktopAppearance appearance;
    bool dark;
  } cases[] = {
      {{}, false},
      {{true, nullptr, "Adwaita"}, true},
      {{false, nullptr, "Adwaita"}, false},
      {{false, nullptr, "Adwaita-dark"}, true},
      {{false, nullptr, "Yaru-Dark"}, true},
      {{false, nullptr, "Darkness"}, false},
      {{false, nullptr, "Adwaita:dark"}, false},  // a variant suffix counts only in GTK_THEME
      {{false, "Adwaita:dark", "Adwaita"}, true},
      {{false, "Adwaita-dark", "Adwaita"}, true},
      // GTK_THEME, when set, decides over the theme name.
      {{false, "Adwaita", "Adwaita-dark"}, false},
      {{true, "Adwaita", "Adwaita"}, true},
  };
  for (const auto& c : cases) {
    const auto& a = c.appearance;
    // Unset names are null pointers, which must not be streamed as text, so a dash is printed for
    // them.
    EXPECT_EQ(appearance_is_dark(a), c.dark) << a.prefer_dark << " " << (a.theme_override ? a.theme_override : "-")
                                             << " " << (a.theme_name ? a.theme_name : "-");
    EXPECT_EQ(start_ground(a), c.dark ? kGroundDark : kGroundLight);
  }
}

// The window's first colour is the shipped page's ground in each theme: a
// change of the page's palette that leaves the window behind shows as a flash.
TEST(WindowLook, StartGroundsAreThoseOfTheShippedPage) {
  const Asset* css = find_asset(shipped_assets(), "/styles.css");
  ASSERT_NE(css, nullptr);
  auto body = decompress(*css);
  ASSERT_TRUE(body);
  const std::string text(body->begin(), body->end());
  // Finds the first "--ground:" after the marker. When either is absent it returns a text that
  // cannot equal a colour, so the failure message says what was not found.
  auto ground_after = [&](std::string_view marker) {
    auto at = text.find(marker);
    if (at == std::string::npos) return std::string("<no ") + std::string(marker) + ">";
    at = text.find("--ground:", at);
    if (at == std::string::npos) return std::string("<no ground>");
    // Steps over the nine characters of "--ground:".
    at += 9;
    while (at < text.size() && text[at] == ' ') ++at;
    // A hash sign and six hex digits; the comparison expects lower case, as `hex` writes it.
    return text.substr(at, 7);
  };
  auto hex = [](Rgb c) {
    // Seven characters and the closing zero.
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.r, c.g, c.b);
    return std::string(s);
  };
  EXPECT_EQ(ground_after(":root {"), hex(kGroundLight));
  EXPECT_EQ(ground_after(":root[data-theme=\"dark\"]"), hex(kGroundDark));
  EXPECT_EQ(ground_after("@media (prefers-color-scheme: dark)"), hex(kGroundDark));
}
