// Sealing and opening secret payloads: the plaintext format, the name binding,
// the size limit and the reading rules of an opened payload.
#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "zorvic/crypto/primitives.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic {
namespace {

using test::bytes;
using test::field;

// The password holds a quote, a backslash, a newline and a non-ASCII letter, and the notes hold a
// tab, so writing it exercises the escapes. The second field has a capital id, an empty value and
// no secret flag.
SecretPayload sample() {
  SecretPayload p;
  p.username = "alice";
  p.password = "p\"w\\d\n\u00e9";
  p.url = "https://bank.example/login";
  p.notes = "tab\there";
  p.fields.push_back(field("0a", "PIN", "1234", true));
  p.fields.push_back(field("FF", "Memo", "", false));
  return p;
}

// The opened plaintext of a sealed payload, for looking at its bytes.
std::string plaintext(const SecretKey& k, std::string_view trimmed_name, const Sealed& s) {
  // Goes straight to aead::decrypt, past SecretKey::decrypt, so the test sees the raw JSON before
  // any reading rule applies. The name must already be trimmed, because the purpose is built from
  // it as given. A failure returns "!" and the message, which no JSON text can equal.
  auto p = aead::decrypt(k.key(), s, purpose::secret(trimmed_name));
  if (p) return std::string(p->view());
  std::string out = "!";
  out += p.error().message();
  return out;
}

TEST(SecretPayloadSealing, WritesCompactJsonWithTheVersionFirst) {
  SecretKey k = SecretKey::generate();
  auto sealed = k.encrypt("Bank", sample());
  ASSERT_TRUE(sealed) << sealed.error();
  // Quotes, backslashes and control characters are escaped, while the accented letter is written
  // as plain UTF-8. That letter stands outside the raw strings because a raw string would keep its
  // escape as six characters.
  EXPECT_EQ(plaintext(k, "Bank", *sealed), R"({"v":1,"username":"alice","password":"p\"w\\d\n)"
                                           "\u00e9"
                                           R"(","url":"https://bank.example/login","notes":"tab\there","fields":[)"
                                           R"({"id":"0a","label":"PIN","value":"1234","secret":true},)"
                                           R"({"id":"FF","label":"Memo","value":"","secret":false}]})");
  // Empty strings are still written, but an empty field list is left out entirely.
  SecretPayload bare;
  bare.password = "x";
  EXPECT_EQ(plaintext(k, "Bank", *k.encrypt("Bank", bare)),
            R"({"v":1,"username":"","password":"x","url":"","notes":""})");
}

TEST(SecretPayloadSealing, RoundTripsBoundToTheTrimmedName) {
  SecretKey k = SecretKey::generate();
  // U+3000 at the end is an ideographic space, so trimming has to cover Unicode whitespace and not
  // just ASCII.
  auto sealed = k.encrypt("  My Bank \u3000", sample());
  ASSERT_TRUE(sealed);
  for (const char* same : {"My Bank", "\tMy Bank\n", "\u2003My Bank"}) {
    auto opened = k.decrypt(same, *sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, sample());
  }
  // Only the ends are trimmed. Case and inner spaces count, so each of these names gives a
  // different purpose and fails just as a wrong key would.
  for (const char* other : {"my bank", "My  Bank", "My Bank2"}) {
    EXPECT_EQ(k.decrypt(other, *sealed).error().message(), "decryption failed: wrong key or tampered data") << other;
  }
  EXPECT_EQ(SecretKey::generate().decrypt("My Bank", *sealed).error().kind(), CryptoError::Kind::Decrypt);
  // A name that could not be sealed is refused before any decryption.
  EXPECT_EQ(k.decrypt("   ", *sealed).error().message(), "invalid input: name must not be empty");
}

TEST(SecretPayloadSealing, ChecksNameThenPayloadThenSize) {
  SecretKey k = SecretKey::generate();
  // This payload is faulty too, so the blank name below shows that the name is checked first.
  SecretPayload empty_password = sample();
  empty_password.password = "";
  EXPECT_EQ(k.encrypt(" ", empty_password).error().message(), "invalid input: name must not be empty");
  EXPECT_EQ(k.encrypt("n", empty_password).error().message(), "invalid input: password must not be empty");

  // Four fields of long values, the last one tuned so that the JSON comes to
  // exactly 49152 bytes; one byte more is refused with the count.
  SecretPayload big = sample();
  big.fields.clear();
  for (int i = 0; i < 3; ++i) {
    std::string v;
    // Values are limited in characters but the payload in bytes. A euro sign takes three bytes and
    // needs no escape, so three full fields come to 3 * 4096 * 3 = 36864 bytes. Four fields of
    // ASCII text could add only 16384 and would never reach the limit.
    for (int c = 0; c < 4096; ++c) v += "\u20ac";
    big.fields.push_back(field(std::to_string(i), "l", v, false));
  }
  big.fields.push_back(field("3", "l", "", false));
  const std::size_t base = json::measure(big);
  // Guards the unsigned subtraction below, which would wrap around if the base were already over
  // the limit.
  ASSERT_LT(base, secret::kMaxPayloadBytes);
  const std::size_t rest = secret::kMaxPayloadBytes - base;
  std::string v;
  // Fills the gap with three-byte characters, then single bytes for the remainder. If 11 bytes
  // were left, this would give three euro signs and two x: 9 + 2. The result must also stay within
  // 4096 characters, or the value's own limit would refuse it before the size check.
  for (std::size_t c = 0; c < rest / 3; ++c) v += "\u20ac";
  v += std::string(rest % 3, 'x');
  ASSERT_LE(rest / 3 + rest % 3, 4096u);
  big.fields.back().value = std::string_view(v);
  ASSERT_EQ(json::measure(big), secret::kMaxPayloadBytes);
  auto at_limit = k.encrypt("big", big);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(plaintext(k, "big", *at_limit).size(), secret::kMaxPayloadBytes);
  EXPECT_EQ(*k.decrypt("big", *at_limit), big);

  // Adds one character and one byte. The value is still short enough by itself, so only the total
  // size is at fault.
  big.fields.back().value += "x";
  EXPECT_EQ(k.encrypt("big", big).error().message(),
            "invalid input: this secret's details come to 49153 bytes, over the 49152 byte limit; "
            "shorten the notes or remove an extra field");
}

TEST(SecretPayloadOpening, ReadsWhatThisVersionCanAndNamesTheRest) {
  SecretKey k = SecretKey::generate();
  // Seals hand-written JSON with the right key and purpose, without the checks of encrypt.
  // Decryption therefore succeeds, and what the cases see comes from reading the text.
  auto open_text = [&](std::string_view json_text) -> Result<SecretPayload, CryptoError> {
    return k.decrypt("n", aead::encrypt(k.key(), bytes(json_text), purpose::secret("n")));
  };
  auto outcome = [&](std::string_view json_text) {
    auto r = open_text(json_text);
    return r ? std::string("opened") : r.error().message();
  };
  // Reading takes two steps: the format tag first, then the payload. {"v":0} needs no other
  // members, since the version is refused before they are looked for. A second "v" fails in the
  // tag step, a second "username" only in the payload step. Trailing text and 200 nested arrays
  // already fail in the tag step. Column 22 is the closing brace, where the missing password is
  // noticed, and column 99 is the closing quote of "hunter2", a value the message leaves out.
  struct Case {
    std::string text;
    std::string want;  // "opened", the whole message, or a prefix ending in "..."
  } cases[] = {
      {R"({"v":1,"username":"u","password":"p"})", "opened"},
      {R"({"v":1,"username":"u","password":"p","future":{"a":[1,2]},"url":"x"})", "opened"},
      {R"([1])", "invalid encoding: payload: ..."},  // a tag alone, but no payload members
      {R"({"v":2,"username":"u","password":"p"})",
       "this secret was saved by a newer version of zorvic (format 2); update the app to open it"},
      {R"({"v":0})", "this secret is in format 0, which this version of zorvic cannot read"},
      {R"({"username":"u","password":"p"})", "invalid encoding: payload has no readable format tag: ..."},
      // What was found in decrypted text is never quoted, only what was expected.
      {R"(5)",
       "invalid encoding: payload has no readable format tag: invalid type, expected struct FormatTag at line 1 column "
       "1"},
      {R"({"v":1,"username":"u","password":"p","fields":[{"id":"1","label":"l","value":"v","secret":"hunter2"}]})",
       "invalid encoding: payload: invalid type, expected a boolean at line 1 column 99"},
      {R"({"v":1,"v":1})", "invalid encoding: payload has no readable format tag: ..."},
      {R"({"v":1,"username":"u"})", "invalid encoding: payload: missing field `password` at line 1 column 22"},
      {R"({"v":1,"username":"u","password":"p"} x)", "invalid encoding: payload has no readable format tag: ..."},
      {R"({"v":1,"username":"u","password":"p","fields":[{"id":"1","label":"l"}]})", "invalid encoding: payload: ..."},
      {R"({"v":1,"username":"u","password":"p","fields":[{"id":"1","label":"l","value":"v","secret":1}]})",
       "invalid encoding: payload: ..."},
      {R"({"v":1,"username":"u","password":"p","username":"w"})", "invalid encoding: payload: ..."},
      {std::string(200, '[') + std::string(200, ']'), "invalid encoding: payload has no readable format tag: ..."},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.text);
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3))) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  // Left-out members take their defaults; the array forms are read.
  auto r = open_text(R"({"v":1,"username":"u","password":"p","fields":[{"id":"1","label":"l","value":"v"}]})");
  ASSERT_TRUE(r);
  // A missing url reads as empty and a missing secret flag as false, so older or shorter payloads
  // still open.
  EXPECT_EQ(r->url.view(), "");
  ASSERT_EQ(r->fields.size(), 1u);
  EXPECT_FALSE(r->fields[0].secret);
  auto arr = open_text(R"(["u","p","w","n",[["2","l","v",true]]])");
  ASSERT_FALSE(arr);  // the array holds no "v": no format tag
  // The same text decodes when read directly as a payload, so the refusal above comes from the tag
  // step and not from the array form.
  auto tagged = json::decode<SecretPayload>(R"(["u","p","w","n",[["2","l","v",true]]])");
  ASSERT_TRUE(tagged) << tagged.error().to_string();
  EXPECT_EQ(tagged->notes.view(), "n");
  EXPECT_TRUE(tagged->fields[0].secret);
}

}  // namespace
}  // namespace zorvic
