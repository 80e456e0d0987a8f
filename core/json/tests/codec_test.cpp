// Value encodings: bytes, keys through a codec of their own, times, names,
// maps, booleans, held values.
#include <array>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "outcome.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic {

// A 32-byte key with a codec of its own, the way the crypto module plugs its
// key type in: the message of a fault comes from the codec.
struct Key {
  // Zero-filled at first; the codec below writes here only once the decoded length is known to be
  // 32.
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const Key&, const Key&) = default;
};

enum class Screen { sign_in, lock, vault, secret_detail };
// Names stand in the order of the enumerators. The parameter is unnamed because it serves only to
// select the overload for this enum.
constexpr std::array<std::string_view, 4> json_names(Screen) { return {"sign_in", "lock", "vault", "secret_detail"}; }

}  // namespace zorvic

// Must come before the first use of Codec<Key>, since a specialization declared after an implicit
// instantiation is ill-formed.
template <>
struct zorvic::json::Codec<zorvic::Key> {
  template <class Src>
  static bool read(Src& src, Key& out) {
    // The lambda returns a bare message without a position. When a text is read the reader adds
    // line and column; a held value has none to add.
    return read_text(src, [&](std::string_view text) -> Result<void, std::string> {
      auto r = base64::decode(text);
      if (!r) return Err("invalid encoding: base64: " + r.error().message);
      // This check has to precede the copy: more than 32 decoded bytes would run past the end of
      // the array.
      if (r->size() != 32) return Err(std::string("invalid encoding: public key must be 32 bytes"));
      std::copy(r->begin(), r->end(), out.bytes.begin());
      return Ok();
    });
  }
  template <class W>
  static void write(W& w, const Key& k) {
    w.string(base64::encode(k.bytes));
  }
};

namespace zorvic::json {
namespace {

using testing::read;
using testing::read_held;

struct Bytes {
  std::vector<std::uint8_t> b;
  static constexpr auto json_schema() { return record("Bytes", field("b", &Bytes::b, with<Base64>)); }
};

struct SecretBlob {
  std::optional<SecretBytes> b;
  static constexpr auto json_schema() {
    return record("SecretBlob", field("b", &SecretBlob::b, with<Base64>, defaulted));
  }
};

TEST(JsonCodec, BytesAreStrictBase64) {
  // The symbol number is the character code and the offset counts within the decoded string.
  // "AB==" fails because one byte needs only the top two bits of the second symbol, and B leaves a
  // low bit set. The escape \n becomes a real line feed, symbol 10, before base64 sees it. For [0]
  // the column is 5, the colon, as the bracket is not yet consumed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"b":""})", R"(ok {"b":""})"},
      {R"({"b":"AA=="})", R"(ok {"b":"AA=="})"},
      {R"({"b":"3q2+7w=="})", R"(ok {"b":"3q2+7w=="})"},
      {R"({"b":"AA"})", "err invalid encoding: base64: Invalid input length. at line 1 column 9"},
      {R"({"b":"AB=="})", "err invalid encoding: base64: Invalid last symbol 66, offset 1. at line 1 column 11"},
      {R"({"b":"AA==\n"})", "err invalid encoding: base64: Invalid symbol 10, offset 4. at line 1 column 13"},
      {R"({"b":"A-=="})", "err invalid encoding: base64: Invalid symbol 45, offset 1. at line 1 column 11"},
      {R"({"b":[0]})", "err invalid type: sequence, expected a string at line 1 column 5"},
  };
  for (auto [text, outcome] : cases) {
    // Plain and secret containers share one table, so neither may differ in what it accepts or in
    // its messages.
    EXPECT_EQ(read<Bytes>(text), outcome) << text;
    EXPECT_EQ(read<SecretBlob>(text), outcome) << text;
  }
  auto secret = decode<SecretBlob>(R"({"b":"3q2+7w=="})");
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->b->equals(std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  // Kept out of the shared table because only the optional field is expected to take null, and it
  // writes null back.
  EXPECT_EQ(read<SecretBlob>(R"({"b":null})"), R"(ok {"b":null})");
}

TEST(JsonCodec, CodecsOfOtherModulesSupplyTheirMessages) {
  // 32 bytes make eleven groups of four symbols, the last one padded: 44 characters. 31 and 33
  // bytes also encode to 44, so those two cases can be told from a good key only by the decoded
  // length. Their column is 46, the 44 characters and two quotes. Cutting to 43 breaks the group
  // length, and base64 itself refuses it at column 45.
  const std::string key44 = base64::encode(std::vector<std::uint8_t>(32, 7));
  EXPECT_EQ(key44.size(), 44u);
  const std::pair<std::string, std::string> cases[] = {
      {"\"" + key44 + "\"", "ok \"" + key44 + "\""},
      {"\"" + key44.substr(0, 43) + "\"", "err invalid encoding: base64: Invalid input length. at line 1 column 45"},
      {"\"" + base64::encode(std::vector<std::uint8_t>(31, 7)) + "\"",
       "err invalid encoding: public key must be 32 bytes at line 1 column 46"},
      {"\"" + base64::encode(std::vector<std::uint8_t>(33, 7)) + "\"",
       "err invalid encoding: public key must be 32 bytes at line 1 column 46"},
      {"null", "err invalid type: null, expected a string at line 1 column 4"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(read<Key>(text), outcome) << text;
    // Held values carry no position, so the expected text is cut at " at line". For the "ok" row
    // nothing is found and substr() keeps the whole string.
    EXPECT_EQ(read_held<Key>(text), outcome.substr(0, outcome.find(" at line"))) << text;
  }
}

TEST(JsonCodec, TimesReadLenientlyAndWriteInUtc) {
  // Five spellings of one moment: 14:00 at +02:00 and 07:30 at -04:30 are both 12:00 in UTC, and
  // lower-case letters or a space with "UTC" read the same.
  const std::string_view same[] = {
      R"("2024-05-01T12:00:00Z")",      R"("2024-05-01t12:00:00z")",      R"("2024-05-01 12:00:00 UTC")",
      R"("2024-05-01T14:00:00+02:00")", R"("2024-05-01T07:30:00-04:30")",
  };
  for (auto text : same) EXPECT_EQ(read<rfc3339::Instant>(text), R"(ok "2024-05-01T12:00:00Z")") << text;
  // Digits past the ninth are cut off, not rounded; rounding would give .123456790.
  EXPECT_EQ(read<rfc3339::Instant>(R"("2024-05-01T12:00:00.123456789999Z")"), R"(ok "2024-05-01T12:00:00.123456789Z")");
  // An offset is required. Without one the text ends after the seconds, and column 21 is its 19
  // characters and two quotes.
  EXPECT_EQ(read<rfc3339::Instant>(R"("2024-05-01T12:00:00")"), "err premature end of input at line 1 column 21");
  EXPECT_EQ(read<rfc3339::Instant>(R"("2024-05-01T12:00:00Zx")"), "err trailing input at line 1 column 23");
  EXPECT_EQ(read<rfc3339::Instant>("null"),
            "err invalid type: null, expected an RFC 3339 date and time string at line 1 column 4");
  EXPECT_EQ(read<std::optional<rfc3339::Instant>>("null"), "ok null");
}

TEST(JsonCodec, NamesOfEnumValues) {
  EXPECT_EQ(read<Screen>(R"("vault")"), R"(ok "vault")");
  // The object form, one key with a null value, reads as the same enumerator and is written back
  // as a plain string.
  EXPECT_EQ(read<Screen>(R"({"secret_detail":null})"), R"(ok "secret_detail")");
  // Outcomes are given without a position. The text reader's result is cut to their length before
  // comparing, while the held result must match whole.
  const std::pair<std::string_view, std::string_view> both[] = {
      {R"("Vault")", "err unknown variant `Vault`, expected one of `sign_in`, `lock`, `vault`, `secret_detail`"},
      {R"({"vault":1})", "err invalid type: integer `1`, expected unit"},
      {R"({})", "err invalid value: map, expected map with a single key"},
      {R"({"vault":null,"lock":null})", "err invalid value: map, expected map with a single key"},
      {R"({"nope":null})", "err unknown variant `nope`, expected one of `sign_in`, `lock`, `vault`, `secret_detail`"},
  };
  for (auto [text, outcome] : both) {
    EXPECT_EQ(read<Screen>(text).substr(0, outcome.size()), outcome) << text;
    EXPECT_EQ(read_held<Screen>(text, Origin::page), outcome) << text;
  }
  // For a value that is neither string nor map the two readers use different wording, so these
  // cases cannot share the table above.
  EXPECT_EQ(read<Screen>("5"), "err invalid type: integer `5`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(read_held<Screen>("5", Origin::page), "err invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read_held<Screen>("[]", Origin::page), "err invalid type: sequence, expected string or map");
}

TEST(JsonCodec, MapsAndBooleans) {
  using Servers = std::map<std::string, std::map<std::string, std::string>>;
  EXPECT_EQ(read<Servers>(R"({"https://b":{"m@x":"k1"},"https://a":{},"https://b":{"n@x":"k2"}})"),
            R"(ok {"https://a":{},"https://b":{"n@x":"k2"}})");
  EXPECT_EQ(read<Servers>(R"({"s":{"m":1}})"), "err invalid type: integer `1`, expected a string at line 1 column 11");
  EXPECT_EQ(read<Servers>("[]"), "err invalid type: sequence, expected a map at line 1 column 0");
  // Numbers, strings and null are not converted to a boolean, not even "true" in quotes.
  for (std::string_view text : {"0", "1", "\"true\"", "null"}) {
    auto r = decode<bool>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_type) << text;
    EXPECT_NE(r.error().message.find("expected a boolean"), std::string::npos) << text;
  }
}

TEST(JsonCodec, SecretTextsReadStraightIntoWipingContainers) {
  struct Creds {
    SecretString token;
    static constexpr auto json_schema() { return record("Credentials", field("token", &Creds::token)); }
  };
  auto c = decode<Creds>(R"({"token":"a\"b\u00e9"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->token.view(), "a\"b\xc3\xa9");
  // On writing, the quote is escaped again but the accented letter stays as UTF-8. Its bytes sit
  // in an ordinary literal because raw strings do not process \x.
  EXPECT_EQ(to_string(*c), R"({"token":"a\"b)"
                           "\xc3\xa9"
                           R"("})");
  // The same field is read through a held value, where read_string_into() copies the text out of
  // the tree.
  auto held = parse(R"({"token":"held"})");
  ASSERT_TRUE(held);
  auto h = from_value<Creds>(*held);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->token.view(), "held");
}

TEST(JsonCodec, HeldValuesWriteBackAsRead) {
  // Chosen for what could get lost on the way: the sign of -0.0, the short form 1e-7, a control
  // character, the largest unsigned 64-bit integer, and a second "a" that must keep its place.
  const std::string_view text =
      R"({"a":[1,-2,1.5,-0.0,1e-7,true,false,null,"x\u0001"],"b":{},"c":[],"a":18446744073709551615})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v),
            R"({"a":[1,-2,1.5,-0.0,1e-7,true,false,null,"x\u0001"],"b":{},"c":[],"a":18446744073709551615})");
  // Compares the trees as well as the texts, so a number that changed its class on the second
  // parse would show.
  auto again = parse(to_string(*v));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace zorvic::json
