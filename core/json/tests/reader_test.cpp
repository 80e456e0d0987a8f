// The byte reader: syntax, strings, numbers, nesting, positions.
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "zorvic/json/json.hpp"

namespace zorvic::json {
namespace {

// Goes through parse(), which also demands the end of the text, so leftover characters count as
// errors here.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("ok") : r.error().to_string();
}

// A record with two members, to see how unknown members are skipped.
struct Pair {
  std::int64_t id = 0;
  std::string name;
  static constexpr auto json_schema() { return record("Pair", field("id", &Pair::id), field("name", &Pair::name)); }
};

TEST(JsonReader, MalformedTextsFailWithTheirPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte order mark
      {"\v1", "expected value at line 1 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 2 column 11"},
      {"[\n1,\n\n x]", "expected value at line 4 column 2"},
  };
  for (auto [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

TEST(JsonReader, MalformedStringsFail) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong "/"
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // a surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"\"ab\xe2\x82\"", "invalid unicode code point at line 1 column 4"},    // cut short
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
  };
  for (auto [text, message] : cases) {
    EXPECT_EQ(parse_error(text), message) << text;
    // A malformed value fails also where it would only be skipped.
    std::string member = R"({"id":1,"name":"n","extra":)" + std::string(text) + "}";
    // Here the text is the value of a member Pair does not list, so the skipper meets it. The
    // prefix shifts the columns, so only the message is compared.
    auto r = decode<Pair>(member);
    ASSERT_FALSE(r) << member;
    EXPECT_EQ(r.error().message, message.substr(0, message.find(" at line"))) << member;
  }
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\x7f\"", "\x7f"},
  };
  // Each text is read into a plain string, a wiping string and a held value, and all three must
  // agree byte for byte.
  for (auto [text, want] : cases) {
    auto s = decode<std::string>(text);
    ASSERT_TRUE(s) << text << ": " << s.error().to_string();
    EXPECT_EQ(*s, want) << text;
    auto secret = decode<SecretString>(text);
    ASSERT_TRUE(secret) << text;
    EXPECT_EQ(secret->view(), want) << text;
    auto held = parse(text);
    ASSERT_TRUE(held) << text;
    ASSERT_NE(held->as_string(), nullptr);
    EXPECT_EQ(held->as_string()->view(), want) << text;
  }
}

TEST(JsonReader, NumbersAreClassedByTheirForm) {
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed parse
  // gives a null Value, so the caller's comparison fails too.
  auto v = [](std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Value();
  };
  EXPECT_EQ(v("0"), Value(std::uint64_t{0}));
  EXPECT_EQ(v("18446744073709551615"), Value(std::uint64_t{18446744073709551615u}));
  // Either side of the 19 digits that are read in one pass.
  EXPECT_EQ(v("9999999999999999999"), Value(std::uint64_t{9999999999999999999u}));
  // 20 digits, yet still below 18446744073709551615, so this must stay an integer. The digit count
  // alone does not decide the class.
  EXPECT_EQ(v("10000000000000000000"), Value(std::uint64_t{10000000000000000000u}));
  EXPECT_EQ(v("[7,10]"), Value(Array{Value(std::uint64_t{7}), Value(std::uint64_t{10})}));
  EXPECT_EQ(v("-1"), Value(std::int64_t{-1}));
  EXPECT_EQ(v("-9223372036854775808"), Value(std::numeric_limits<std::int64_t>::min()));
  // A point or an exponent makes a number floating even when it is whole, as in 1e3. So does an
  // integer one step outside the 64-bit ranges: 2^64, or -2^63 - 1. Too small a number such as
  // 1e-400 becomes 0.0, while too large a one is an error.
  const std::pair<std::string_view, double> floats[] = {
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1.0", 1.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"1e-400", 0.0},
      {"0.5", 0.5},
      {"0e0", 0.0},
      {"10E2", 1000.0},
      {"9999999999999999999.5", 9999999999999999999.5},
  };
  for (auto [text, want] : floats) {
    Value got = v(text);
    ASSERT_NE(got.as_float(), nullptr) << text;
    EXPECT_EQ(*got.as_float(), want) << text;
  }
  // Integer zero has no sign, so "-0" is held as a float. Comparing with 0.0 would pass for either
  // sign, hence signbit.
  Value minus_zero = v("-0");
  ASSERT_NE(minus_zero.as_float(), nullptr);
  EXPECT_TRUE(std::signbit(*minus_zero.as_float()));
}

TEST(JsonReader, WhiteSpaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
  // Every gap between tokens is filled, including those before the first brace and after the last.
  auto ok = decode<Pair>(" \t\r\n{ \"id\" :\t1 ,\r\n\"name\"\n:\"n\" } \t\r\n");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->id, 1);
  // Form feed, vertical tab and the UTF-8 no-break space c2 a0 count as leftover text, just like a
  // letter or a second object.
  for (std::string_view tail : {"\f", "\v", "\xc2\xa0", "x", "{}"}) {
    std::string text = R"({"id":1,"name":"n"})" + std::string(tail);
    auto r = decode<Pair>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, "trailing characters");
  }
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, AtMost127ArraysOrObjectsMayBeOpen) {
  EXPECT_EQ(parse_error(nested_arrays(127)), "ok");
  // The limit strikes at the 128th opening bracket, before any closing one is seen.
  EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level adds the five characters {"a": so the 128th brace is at 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

// A member the record does not list is walked, not read: its depth does not
// count. The same depth in a value that is read fails.
TEST(JsonReader, SkippedMembersMayNestDeeperThanReadValues) {
  const std::string deep = nested_arrays(200);
  // The skipped member comes first, so reading id and name also shows that the reader resumes
  // right behind the 200 closing brackets.
  auto skipped = decode<Pair>(R"({"x":)" + deep + R"(,"id":7,"name":"n"})");
  ASSERT_TRUE(skipped) << skipped.error().to_string();
  EXPECT_EQ(skipped->id, 7);

  struct Holder {
    Value v;
    static constexpr auto json_schema() { return record("Holder", field("v", &Holder::v)); }
  };
  // The record's own object and 126 arrays: 127 open at once.
  EXPECT_TRUE(decode<Holder>(R"({"v":)" + nested_arrays(126) + "}"));
  // One array more: with the record's object 128 would be open. The five characters of {"v": and
  // 127 brackets put the fault at column 132.
  auto read = decode<Holder>(R"({"v":)" + nested_arrays(127) + "}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "recursion limit exceeded at line 1 column 132");
  // The record given 128 deep inside a list fails the same way.
  std::string in_list = R"([{"v":)";
  // The outer list, the record and 126 arrays again make 128, though the arrays alone passed
  // above. The count therefore runs across list, record and held value together.
  in_list += nested_arrays(126) + "}]";
  auto list = decode<std::vector<Holder>>(in_list);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, ErrorKind::recursion_limit);
}

TEST(JsonReader, SkippingDoesNotRecurse) {
  // Far deeper than any stack would allow for a recursive walk.
  std::string deep;
  // Even levels are arrays and odd levels objects, so both kinds of bracket must be remembered.
  // The innermost level, 199999, is an object and takes the null as its member's value.
  for (int i = 0; i < 200000; ++i) deep += i % 2 ? R"({"k":)" : "[";
  deep += "null";
  // Closes from the innermost level outwards, each bracket matching the one opened for the same i.
  for (int i = 199999; i >= 0; --i) deep += i % 2 ? "}" : "]";
  auto r = decode<Pair>(R"({"id":1,"x":)" + deep + R"(,"name":"n"})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->name, "n");
  // ... and still checks the syntax.
  deep.back() = ')';
  // Only the last bracket is wrong, the one that closes level 0. The skipper must still know after
  // 200000 levels that an array is open there.
  EXPECT_FALSE(decode<Pair>(R"({"id":1,"x":)" + deep + R"(,"name":"n"})"));
}

// Any value, walked by the skipper without being held.
struct Skipped {};

}  // namespace

// The unnamed namespace is closed around this because a specialization must be declared in a
// namespace that encloses the template. decode() needs only read(), so there is no write().
template <>
struct Codec<Skipped> {
  template <class Src>
  static bool read(Src& src, Skipped&) {
    return src.skip_value();
  }
};

namespace {

// The skipper walks values without recursion; the held-value reader recurses.
// On any text they must agree: the same outcome, message and position (but
// for numbers too large to hold, which are well-formed and so skipped).
TEST(JsonReader, SkippingChecksExactlyWhatReadingChecks) {
  // Together the seeds cover nesting, literals, number forms, escapes, a surrogate pair, raw UTF-8
  // and white space, so a small edit lands near a syntax rule.
  const std::string_view seeds[] = {
      R"({"a":[1,-2.5e3,true,false,null],"b":{"c":"x\u00e9\ud83d\ude00"},"d":[]})",
      R"([{"k":"v"},[[]],{},"\"\\\/\b\f\n\r\t",0,-0,1E+2,12.5e-1])",
      "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
      " \t\r\n{ \"a\" : [ 1 , 2 ] } ",
  };
  // Made of characters that matter to the grammar, the two bytes of a valid UTF-8 letter, and
  // 0xff, which is not valid anywhere in UTF-8.
  const std::string alphabet = "{}[]:,\"\\ntfrue0123456789-+.eEu\xc3\xa9\xff \n";
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(20240501);
  int compared = 0;
  for (auto seed : seeds) {
    for (int round = 0; round < 4000; ++round) {
      std::string t(seed);
      const int edits = 1 + static_cast<int>(rng() % 3);
      // One to three edits. The check for an empty text guards the remainder by t.size() below,
      // which would otherwise divide by zero.
      for (int e = 0; e < edits && !t.empty(); ++e) {
        const std::size_t at = rng() % t.size();
        switch (rng() % 3) {
          case 0: t.erase(at, 1); break;
          case 1: t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          default: t[at] = alphabet[rng() % alphabet.size()]; break;
        }
      }
      auto held = parse(t);
      // A number too large for a double is well-formed: skipped, not held.
      if (!held && held.error().message == "number out of range") continue;
      auto skipped = decode<Skipped>(t);
      // Both must first agree on success or failure; only then can both errors be read and
      // compared, position included.
      ASSERT_EQ(static_cast<bool>(held), static_cast<bool>(skipped)) << t;
      if (!held) {
        ASSERT_EQ(held.error().to_string(), skipped.error().to_string()) << t;
        ++compared;
      }
    }
  }
  // Only malformed texts are counted. Without this floor the loop could pass while comparing
  // hardly any errors among its 16000 texts.
  EXPECT_GT(compared, 1000);  // most mutations are malformed
}

TEST(JsonReader, HeldObjectsKeepOrderAndRepeatedNames) {
  auto v = parse(R"({"b":1,"a":[true,null,"x"],"b":-2})");
  ASSERT_TRUE(v);
  // The object is a plain sequence of members: both "b" entries are there, with 1 in front and -2
  // at the end.
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].name, "b");
  EXPECT_EQ(o[1].name, "a");
  EXPECT_EQ(o[2].name, "b");
  EXPECT_EQ(o[2].value, Value(std::int64_t{-2}));
  EXPECT_EQ(o[1].value, Value(Array{Value(true), Value(), Value("x")}));
  // find() stops at the first "b", so it gives 1 although a later member says -2.
  EXPECT_EQ(*v->find("b"), Value(std::uint64_t{1}));

  // The page's form: maps sorted by name, the last of a repeated name kept.
  auto page = parse_page(R"({"b":1,"a":{"z":1,"y":2,"z":3},"b":2})");
  ASSERT_TRUE(page);
  // The rule holds at each depth: inside "a" the later z, 3, survives and sorts behind y, and
  // outside "b" ends as 2.
  EXPECT_EQ(to_string(*page), R"({"a":{"y":2,"z":3},"b":2})");
}

}  // namespace
}  // namespace zorvic::json
