// The writer: escaping, the compact and pretty forms, sizes, round trips.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zorvic/json/json.hpp"

namespace zorvic::json {
namespace {

// The optional has no skip_if_none here, so an empty one keeps its key and is written as
// {"a":null}.
struct Inner {
  std::optional<std::string> a;
  static constexpr auto json_schema() { return record("Inner", field("a", &Inner::a)); }
};

struct File {
  std::string format;
  std::uint32_t v = 0;
  std::int64_t delta = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  std::vector<std::int64_t> items;
  Inner nested;
  std::optional<std::string> omitted;
  std::optional<std::string> token;
  static constexpr auto json_schema() {
    using T = File;
    // The order of these calls is the order of the keys in the output, so moving one changes the
    // literal texts the tests expect. With skip_if_none an empty optional loses its key
    // altogether, unlike the one in the nested record.
    return record("File", field("format", &T::format), field("v", &T::v), field("delta", &T::delta),
                  field("list", &T::list), field("map", &T::map), field("items", &T::items),
                  field("nested", &T::nested), field("omitted", &T::omitted, skip_if_none),
                  field("token", &T::token, defaulted, skip_if_none));
  }
};

// Leaves the list, the map and every optional empty, so the tests see [], {}, null and dropped
// keys unless they fill them in.
File sample() {
  File f;
  f.format = "zorvic-export";
  f.v = 1;
  f.delta = -1;
  f.items = {1, 2};
  return f;
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // The length is given because the text holds a NUL: without the 16 the string would end after
  // its first 11 bytes.
  const std::string text("\"\\\n\t\x1f/\xc3\xa9\b\f\r\x00\x7f\x01 z", 16);
  EXPECT_EQ(to_string(text), R"("\"\\\n\t\u001f/)"
                             "\xc3\xa9"
                             R"(\b\f\r\u0000)"
                             "\x7f"
                             R"(\u0001 z")");
  // Read back, the text is the same.
  auto back = decode<std::string>(to_string(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

TEST(JsonWriter, CompactFormInDeclaredOrder) {
  EXPECT_EQ(to_string(sample()),
            R"({"format":"zorvic-export","v":1,"delta":-1,"list":[],"map":{},"items":[1,2],"nested":{"a":null}})");
  File with = sample();
  with.omitted = "o";
  with.token = "t";
  with.nested.a = "x";
  EXPECT_EQ(
      to_string(with),
      R"({"format":"zorvic-export","v":1,"delta":-1,"list":[],"map":{},"items":[1,2],"nested":{"a":"x"},"omitted":"o","token":"t"})");
  // Integers keep every digit at both ends of the 64-bit range; the unsigned maximum would not fit
  // the signed type.
  EXPECT_EQ(to_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_string(std::vector<std::optional<bool>>{true, std::nullopt, false}), "[true,null,false]");
}

TEST(JsonWriter, PrettyFormHasTwoSpacesAndNoFinalLineBreak) {
  File f = sample();
  f.map = {{"k", "v"}};
  EXPECT_EQ(to_string(f, Style::pretty),
            "{\n"
            "  \"format\": \"zorvic-export\",\n"
            "  \"v\": 1,\n"
            "  \"delta\": -1,\n"
            "  \"list\": [],\n"
            "  \"map\": {\n"
            "    \"k\": \"v\"\n"
            "  },\n"
            "  \"items\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"a\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_string(std::vector<int>{}, Style::pretty), "[]");
  EXPECT_EQ(to_string(std::map<std::string, int>{}, Style::pretty), "{}");
  // An empty container stays on one line even when nested, while a filled one puts each element on
  // its own line, two spaces deeper per level.
  EXPECT_EQ(to_string(std::vector<std::vector<int>>{{}, {1}}, Style::pretty), "[\n  [],\n  [\n    1\n  ]\n]");
}

TEST(JsonWriter, ReadsBackWhatItWrites) {
  File f = sample();
  f.list = {"a", "\"b\""};
  f.map = {{"x", "1"}, {"y", "\n"}};
  f.token = "tok";
  for (Style style : {Style::compact, Style::pretty}) {
    const std::string text = to_string(f, style);
    auto back = decode<File>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    // File has no equality operator, so the whole value is compared by writing it again.
    EXPECT_EQ(to_string(*back, style), text);
    EXPECT_EQ(back->token, std::optional<std::string>("tok"));
    EXPECT_EQ(back->map, f.map);
  }
}

// The exact size is known before writing, so a secret buffer is allocated once.
TEST(JsonWriter, MeasuresExactlyAndFillsSecretBuffersWithoutGrowing) {
  File f = sample();
  f.list = std::vector<std::string>(50, std::string("caf\xc3\xa9\n\x01\"", 8));
  for (Style style : {Style::compact, Style::pretty}) {
    const std::string plain = to_string(f, style);
    EXPECT_EQ(measure(f, style), plain.size());
    SecretBytes bytes = to_secret_bytes(f, style);
    EXPECT_EQ(bytes.view(), plain);
    EXPECT_EQ(bytes.capacity(), plain.size());
    SecretString text = to_secret_string(f, style);
    EXPECT_EQ(text.view(), plain);
    EXPECT_EQ(text.capacity(), plain.size() + 1);  // and its terminating NUL
  }
  // Writing appends: what the buffer already holds stays in front.
  SecretString appended("x=");
  write(appended, std::vector<int>{1, 2});
  EXPECT_EQ(appended.view(), "x=[1,2]");
}

TEST(JsonWriter, FloatsUseTheShortestTextThatReadsBack) {
  // The cases sit on both sides of each change of notation: 0.00001 is plain but 1e-6 is not, and
  // 1e15 is plain but 1e16 is not. Whole numbers in plain form keep a ".0". 2 to the power 64
  // needs only 17 of its 20 digits to read back as the same double.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {12.34, "12.34"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {5e-324, "5e-324"},
  };
  for (auto [v, text] : cases) {
    EXPECT_EQ(format_float(v), text);
    EXPECT_EQ(to_string(v), text);
    auto back = decode<double>(text);
    ASSERT_TRUE(back) << text;
    // Zero and negative zero compare equal, so the sign of -0.0 is checked by the text comparisons
    // above.
    EXPECT_EQ(*back, v) << text;
  }
  // JSON has no number for infinity or NaN, so both become null.
  EXPECT_EQ(to_string(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(to_string(std::nan("")), "null");
}

}  // namespace
}  // namespace zorvic::json
