/*
 * Pins the limits of the text checks for OAuth values, install ids and code locations, with cases
 * on both sides of each length limit. The OAuth cases go through a helper that turns the result
 * into a word, so that one table covers acceptance and each kind of error.
 */
#include "zorvic/checks/values.hpp"

#include <gtest/gtest.h>

namespace zorvic {
namespace {

std::string verdict(std::string_view v) {
  auto r = api::check_opaque_oauth_value(v);
  if (r) return "ok";
  switch (r.error()) {
    case api::OpaqueValueError::Empty: return "empty";
    case api::OpaqueValueError::TooLong: return "too long";
    case api::OpaqueValueError::BadCharacter: return "bad character";
  }
  return "?";
}

TEST(OpaqueOauthValue, UnreservedCharactersUpTo512Bytes) {
  // The value is a std::string so that the case with a NUL inside keeps its three bytes.
  struct Case {
    std::string value;
    const char* want;
  } cases[] = {
      {"", "empty"},
      {"abcXYZ019-._~", "ok"},
      {std::string(512, 'a'), "ok"},
      {std::string(513, 'a'), "too long"},
      {std::string(599, 'a') + "+", "bad character"},  // the character is tested before the length
      {"a+b", "bad character"},
      {"a/b", "bad character"},
      {"a=b", "bad character"},
      {"a%20b", "bad character"},
      {"a b", "bad character"},
      {"caf\u00e9", "bad character"},
      {std::string("a\0b", 3), "bad character"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.value), c.want) << c.value;
}

TEST(InstallId, Exactly32LowerHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(telemetry::is_install_id(good));
  // In turn: upper case, 31 characters, 33 characters, 32 characters with one that is not a
  // hexadecimal digit, and empty.
  for (const std::string& bad : {std::string("0123456789ABCDEF0123456789ABCDEF"), good.substr(1), good + "0",
                                 good.substr(1) + "g", std::string()}) {
    EXPECT_FALSE(telemetry::is_install_id(bad)) << bad;
  }
}

TEST(Frame, AcceptsOnlyCodeLocations) {
  for (const std::string& ok : {std::string("core/src/crypto/aead.cpp:42"), std::string("zorvic::aead::decrypt"),
                                std::string("$+-./:<>_"), std::string(200, 'x'), std::string("a")}) {
    auto f = telemetry::Frame::try_from(ok);
    ASSERT_TRUE(f) << ok;
    EXPECT_EQ(f->text(), ok);
  }
  // 201 is one above the longest text accepted above; the others, apart from the empty one, fail
  // on a space, a parenthesis, a non-ASCII byte or a line break.
  for (const std::string& bad : {std::string(), std::string(201, 'x'), std::string("main (x)"), std::string("f(x)"),
                                 std::string("caf\u00e9.cpp:1"), std::string("a\nb")}) {
    auto f = telemetry::Frame::try_from(bad);
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error(), "not a code location");
  }
}

}  // namespace
}  // namespace zorvic
