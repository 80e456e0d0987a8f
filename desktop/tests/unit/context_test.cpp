/*
 * Checks what build_context puts in an application context: its identity, window sizes, start
 * address, HTML policy, and the invoke script with its token. The icon from draw_window_icon is
 * tested by sampling pixels. An empty asset table is enough, since no test here serves a file.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>

#include "zorvic/base64.hpp"
#include "zorvic/desktop/context.hpp"

using namespace zorvic::desktop;

TEST(Context, IdentityAndWindowMain) {
  ApplicationContext c = build_context({});
  EXPECT_EQ(c.product_name, "zorvic");
  EXPECT_EQ(c.version, ZORVIC_VERSION);
  EXPECT_EQ(c.package.version, c.version);
  EXPECT_EQ(c.package.internal_name, "zorvic-desktop");
  EXPECT_TRUE(std::regex_match(c.identifier, std::regex(R"([a-z]+\.zorvic\.desktop)"))) << c.identifier;
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "zorvic");
  EXPECT_EQ(c.main_window.width, 1040);
  EXPECT_EQ(c.main_window.height, 700);
  EXPECT_EQ(c.main_window.min_width, 900);
  EXPECT_EQ(c.main_window.min_height, 520);
  EXPECT_EQ(c.start_url(), "zorvic-app://localhost/index.html");
}

TEST(Context, HtmlPolicyAddsScriptSourcesOfTheShellsOwnScript) {
  ApplicationContext c = build_context({});
  EXPECT_EQ(c.content_security_policy.size(), 74u);
  std::uint8_t digest[32];
  unsigned int len = 0;
  // Hashes the script as the context holds it, token included. The token differs between contexts,
  // so the hash in the policy must be computed from the finished script; with a stale one a
  // browser would refuse to run it.
  ASSERT_EQ(EVP_Digest(c.invoke_script.data(), c.invoke_script.size(), digest, &len, EVP_sha256(), nullptr), 1);
  std::string source = "'sha256-" + zorvic::base64::encode(digest) + "'";
  // A 32-byte digest is 44 characters in base64; with the 8 of "'sha256-" and the closing quote
  // that makes 53.
  EXPECT_EQ(source.size(), 53u);
  EXPECT_EQ(c.html_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob:; script-src 'self' " + source);
}

TEST(Context, EachProcessHasItsOwnInvokeTokenInItsScript) {
  ApplicationContext a = build_context({});
  ApplicationContext b = build_context({});
  EXPECT_TRUE(std::regex_match(std::string(a.invoke_token.view()), std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a.invoke_token.view(), b.invoke_token.view());
  EXPECT_NE(a.invoke_script.view().find(a.invoke_token.view()), std::string_view::npos);
  EXPECT_NE(a.invoke_script.view().find("__zorvicInvoke"), std::string_view::npos);
  // The placeholder must be gone completely, not just have the token somewhere beside it.
  EXPECT_EQ(a.invoke_script.view().find("@TOKEN@"), std::string_view::npos);
}

TEST(Context, IconIsALightEmblemOnAGreenSquareWithCurvedCorners) {
  WindowIcon icon = draw_window_icon();
  // Pixels are stored row by row, four bytes each, with red at offset 0, green at 1 and alpha at
  // 3.
  auto px = [&](int x, int y) { return &icon[(y * kIconSize + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);       // outside the rounded corner
  EXPECT_EQ(px(2, 2)[3], 0);       // still outside: the corner is curved
  EXPECT_EQ(px(4, 28)[3], 255);    // the square
  EXPECT_LT(px(4, 28)[1], 0x60);   // dark green
  EXPECT_GT(px(16, 12)[0], 0xd0);  // the emblem is light
}
