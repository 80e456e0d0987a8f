/*
 * Checks the standard, secret and URL-safe base64 functions against fixed pairs. The standard
 * vectors run both ways, malformed texts must fail with an exact message, and the URL-safe form is
 * written and read without padding.
 */
#include "zorvic/base64.hpp"

#include <gtest/gtest.h>

namespace zorvic {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : cases) {
    EXPECT_EQ(base64::encode(bytes(plain)), coded);
    auto back = base64::decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, bytes(plain));
    auto secret = base64::decode_secret(coded);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), plain);
    EXPECT_EQ(base64::encode_secret(bytes(plain)).view(), coded);
  }
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
  // Messages give the byte's decimal value and its offset from zero: '-' in "A-==" is 45 at offset
  // 1. In "AB==" two symbols carry 12 bits for one byte, and B leaves 0001 in the four spare ones.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AA", "Invalid input length."},          // padding left off
      {"AB==", "Invalid last symbol 66, offset 1."},  // data-less bits set
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"AA==\n", "Invalid symbol 10, offset 4."},
      {"AA\n==", "Invalid symbol 10, offset 2."},
      {"A-==", "Invalid symbol 45, offset 1."},
      {"A===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"AA=A", "Invalid padding"},
      {"Zg==Zg==", "Invalid padding"},
      {" Zg=", "Invalid symbol 32, offset 0."},
  };
  for (auto [text, message] : cases) {
    auto r = base64::decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  auto zero = base64::decode("AA==");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, std::vector<std::uint8_t>{0});
}

TEST(Base64, UrlSafeWithoutPadding) {
  // The 24 bits split into 62, 63, 62, 63, the two values whose symbols differ from standard
  // base64.
  std::vector<std::uint8_t> data{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64::encode_url(data), "-_-_");
  EXPECT_EQ(base64::encode_url(std::vector<std::uint8_t>{0xfb}), "-w");
  auto back = base64::decode_url("-w");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<std::uint8_t>{0xfb});
  // Refused in turn: padding, the standard alphabet's '+', spare bits that are not zero ('x' is
  // 110001, 'w' 110000), and a lone symbol, whose six bits cannot fill a byte.
  EXPECT_FALSE(base64::decode_url("-w=="));
  EXPECT_FALSE(base64::decode_url("+w"));
  EXPECT_FALSE(base64::decode_url("-x"));
  EXPECT_FALSE(base64::decode_url("A"));
}

}  // namespace
}  // namespace zorvic
