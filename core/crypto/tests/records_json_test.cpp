// The JSON forms of the core's records: Sealed, SealedBox, PublicKey.
#include <gtest/gtest.h>

#include "zorvic/base64.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic {
namespace {

// Adds the quotes without escaping anything, so it suits only text such as base64 that needs no
// escapes.
std::string in_quotes(std::string_view s) {
  std::string out(1, '"');
  out += s;
  out += '"';
  return out;
}

// Twelve bytes are a multiple of three, so they encode to 16 characters without padding.
const std::string kNonce = "AAECAwQFBgcICQoL";  // bytes 0..11

// The record, or the reading error's message (without its position).
template <class T>
std::string read_error(std::string_view text) {
  // Success gives the fixed word "read", so a case that should have been refused shows up as a
  // plain text mismatch.
  auto r = json::decode<T>(text);
  return r ? "read" : r.error().message;
}

TEST(SealedJson, WritesVNonceCiphertextInOrderAndReadsBack) {
  // The four ciphertext bytes encode to "3q2+7w==", which holds both a plus sign and padding. This
  // pins the standard base64 alphabet and the padded form.
  Sealed s{1, std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0xde, 0xad, 0xbe, 0xef}};
  const std::string text = json::to_string(s);
  EXPECT_EQ(text, R"({"v":1,"nonce":")" + kNonce + R"(","ciphertext":"3q2+7w=="})");
  EXPECT_EQ(*json::decode<Sealed>(text), s);
  // The array form, members in any order, unknown members skipped.
  EXPECT_EQ(*json::decode<Sealed>(R"([1,")" + kNonce + R"(","3q2+7w=="])"), s);
  // The unknown member holds a nested value, so skipping it has to step over a whole array and not
  // just one token.
  EXPECT_EQ(*json::decode<Sealed>(R"({"ciphertext":"3q2+7w==","x":[{}],"nonce":")" + kNonce + R"(","v":1})"), s);
  // Any version is read; opening decides about it.
  EXPECT_EQ(json::decode<Sealed>(R"({"v":7,"nonce":")" + kNonce + R"(","ciphertext":""})")->v, 7u);
}

TEST(SealedJson, RefusesBadMembersWithTheirTexts) {
  // The two length cases are valid base64 that decodes to 11 and 13 bytes. The encoding cases
  // cover the URL-safe characters, missing padding and a leading space. In "...CQp=" the last
  // character before the padding carries a set bit that belongs to no byte: o is 40 and p is 41,
  // and the low two bits must be zero. A repeated member is refused even when both values agree.
  struct Case {
    std::string text;
    std::string want;  // the whole message, or a prefix ending in "..."
  } cases[] = {
      {R"({"v":1,"nonce":"AAECAwQFBgcICQo=","ciphertext":""})", "nonce must be 12 bytes"},
      {R"({"v":1,"nonce":"AAECAwQFBgcICQoLDA==","ciphertext":""})", "nonce must be 12 bytes"},
      {R"({"v":1,"nonce":"AAECAwQFBgcICQo-","ciphertext":""})", "invalid encoding: base64: ..."},
      {R"({"v":1,"nonce":"AAECAwQFBgcICQo_","ciphertext":""})", "invalid encoding: base64: ..."},
      {R"({"v":1,"nonce":"AAECAwQFBgcICQ","ciphertext":""})", "invalid encoding: base64: ..."},
      {R"({"v":1,"nonce":"AAECAwQFBgcICQp=","ciphertext":""})", "invalid encoding: base64: ..."},
      {R"({"v":1,"nonce":" AAECAwQFBgcICQoL","ciphertext":""})", "invalid encoding: base64: ..."},
      {R"({"v":1,"nonce":")" + kNonce + R"(","ciphertext":"3q2+7w="})", "invalid encoding: base64: ..."},
      {R"({"v":1,"nonce":5,"ciphertext":""})", "invalid type: integer `5`, expected a string"},
      {R"({"v":1,"ciphertext":""})", "missing field `nonce`"},
      {R"({"v":1,"v":1,"nonce":")" + kNonce + R"(","ciphertext":""})", "duplicate field `v`"},
      {R"({"v":-1,"nonce":")" + kNonce + R"(","ciphertext":""})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    const std::string got = read_error<Sealed>(c.text);
    // The text after a prefix comes from the base64 decoder. The size test demands that some
    // detail follows, and the 3 is the length of the dots.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3)) && got.size() > c.want.size() - 3)
          << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(SealedBoxJson, FlattensTheSealedMembersAfterTheKey) {
  Identity bob = Identity::generate();
  // A recognisable key of 32 nines, compared again after the box has been written, read and
  // opened.
  std::vector<std::uint8_t> key(32, 9);
  auto box = identity::seal_to(bob.public_key(), key, purpose::shared_key());
  ASSERT_TRUE(box);
  const std::string text = json::to_string(*box);
  const std::string eph = box->ephemeral_public.to_base64();
  // The Sealed members stand at the same level as the key, not in a nested object. The ephemeral
  // key and the nonce differ from run to run, so the expected text is built from the box itself.
  EXPECT_EQ(text, R"({"ephemeral_public":")" + eph + R"(","v":1,"nonce":")" + base64::encode(box->sealed.nonce) +
                      R"(","ciphertext":")" + base64::encode(box->sealed.ciphertext) + R"("})");
  auto back = json::decode<SealedBox>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *box);
  // Equality alone would not show that the box is still usable, so the copy that was read back is
  // opened with Bob's identity and the purpose it was sealed for.
  auto opened = identity::open_sealed(bob, *back, purpose::shared_key());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), std::string(32, 9));

  // "AAAA" is valid base64 for three bytes, so the length check refuses it and not the decoder.
  // The later cases show that faults in the flattened members give the same messages as in a plain
  // Sealed.
  EXPECT_EQ(read_error<SealedBox>(R"({"ephemeral_public":"AAAA","v":1,"nonce":")" + kNonce + R"(","ciphertext":""})"),
            "invalid encoding: public key must be 32 bytes");
  EXPECT_EQ(read_error<SealedBox>(R"({"ephemeral_public":")" + eph + R"(","v":1,"ciphertext":""})"),
            "missing field `nonce`");
  EXPECT_EQ(read_error<SealedBox>(R"({"ephemeral_public":")" + eph + R"(","v":1,"nonce":"AAAA","ciphertext":""})"),
            "nonce must be 12 bytes");
}

TEST(PublicKeyJson, IsTheBase64TextReadThroughDecodeKey32) {
  std::array<std::uint8_t, 32> raw{};
  crypto::random_bytes(raw);
  PublicKey k(raw);
  EXPECT_EQ(json::to_string(k), in_quotes(base64::encode(raw)));
  EXPECT_TRUE(*json::decode<PublicKey>(json::to_string(k)) == k);
  // One byte short but correctly encoded, so it reaches the length check. The text with a space
  // inside fails earlier, in base64, and gets that message instead.
  std::vector<std::uint8_t> b31(31, 1);
  EXPECT_EQ(read_error<PublicKey>(in_quotes(base64::encode(b31))), "invalid encoding: public key must be 32 bytes");
  EXPECT_TRUE(read_error<PublicKey>("\"AAAA AAAA\"").starts_with("invalid encoding: base64: "));
  EXPECT_EQ(read_error<PublicKey>("null"), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zorvic
