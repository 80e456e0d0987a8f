/*
 * Pins down the sealed record from the outside: the bytes of its associated data, the lengths of
 * its parts, the order of the checks and the exact error texts. The early tests fix the associated
 * data and the purposes that feed it. The later ones seal under fresh random keys, then open the
 * record unchanged or after damaging a copy of it. The last test exchanges records with Node in
 * both directions, so an error made alike in sealing and opening would still show.
 */
#include "zorvic/crypto/aead.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include "node.hpp"
#include "zorvic/crypto/labels.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic {
namespace {

using test::bytes;

using testing_node::hex;

Key32 random_key() {
  Key32 k;
  crypto::random_bytes(k.span());
  return k;
}

TEST(AssociatedData, IsVersionLabelZeroContext) {
  AeadContext c{"copy of a secret's key", labels::kOwnerCopy, {}};
  auto ad = aead::associated_data(c);
  // Four version bytes, the label and one zero byte make 29, which leaves 24 for the label. An
  // empty context adds nothing after the zero.
  ASSERT_EQ(ad.size(), 29u);
  EXPECT_EQ(hex(ad), "00000001" + hex(labels::kOwnerCopy) + "00");
  auto with = aead::associated_data(purpose::saved_session(0x0102030405060708));
  EXPECT_EQ(hex(with), "00000001" + hex(labels::kSavedSession) + "00" + "0102030405060708");
  // A user id is its two's-complement 8 bytes, most significant first.
  EXPECT_EQ(purpose::device_credential(-2).context,
            (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}));
  EXPECT_EQ(hex(purpose::secret("Bank \u00e9").context), hex(std::string_view("Bank \u00e9")));
}

TEST(Purposes, EachContextHasItsNounAndItsOwnLabel) {
  struct Want {
    AeadContext ctx;
    const char* what;
  } all[] = {
      {purpose::vault_key(), "vault key"},
      {purpose::shared_key(), "shared key"},
      {purpose::owner_copy(), "copy of a secret's key"},
      {purpose::secret("x"), "secret"},
      {purpose::device_challenge(), "device challenge"},
      {purpose::saved_session_key(1), "saved session key"},
      {purpose::saved_session(1), "saved session"},
      {purpose::device_credential(1), "device credential"},
  };
  for (std::size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(all[i].ctx.what, all[i].what);
    // Labels must differ pairwise. Two purposes with one label and equal contexts would have the
    // same associated data, and a record sealed for one would open as the other. Eight entries
    // give 28 comparisons.
    for (std::size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i].ctx.label, all[j].ctx.label);
  }
}

TEST(Aead, RoundTripsAndEmptyPlaintextIsTheTagAlone) {
  Key32 k = random_key();
  for (std::string_view plain : {std::string_view(), std::string_view("x"), std::string_view("hello world")}) {
    Sealed s = aead::encrypt(k, bytes(plain), purpose::owner_copy());
    EXPECT_EQ(s.v, 1u);
    EXPECT_EQ(s.nonce.size(), 12u);
    // The 16-byte tag is appended to the ciphertext, which is as long as the plaintext: the three
    // texts give 16, 17 and 27 bytes.
    EXPECT_EQ(s.ciphertext.size(), plain.size() + 16);
    auto back = aead::decrypt(k, s, purpose::owner_copy());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->view(), plain);
  }
}

TEST(Aead, SealingTwiceGivesNewNonceAndCiphertext) {
  Key32 k = random_key();
  Sealed a = aead::encrypt(k, bytes("same"), purpose::vault_key());
  Sealed b = aead::encrypt(k, bytes("same"), purpose::vault_key());
  // A nonce must not repeat under one key, since AES-GCM then loses both secrecy and authenticity.
  // Equal input therefore has to give a different record each time.
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
}

TEST(Aead, AnotherPurposeContextKeyOrAnyChangedBitFailsLikeAWrongKey) {
  Key32 k = random_key();
  const auto ctx = purpose::saved_session(42);
  Sealed s = aead::encrypt(k, bytes("payload bytes"), ctx);
  const std::string decrypt_text = "decryption failed: wrong key or tampered data";

  AeadContext other_label = ctx;
  other_label.label = labels::kDeviceCredential;
  AeadContext other_noun = ctx;
  other_noun.what = "something else";  // the noun takes no part: this one opens
  EXPECT_TRUE(aead::decrypt(k, s, other_noun));

  // Each entry differs from the sealing context in one respect: the label, another id, the id's
  // sign, or no context at all.
  for (const AeadContext& wrong :
       {other_label, purpose::saved_session(43), purpose::saved_session(-42), AeadContext{ctx.what, ctx.label, {}}}) {
    auto r = aead::decrypt(k, s, wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), decrypt_text);
  }
  EXPECT_EQ(aead::decrypt(random_key(), s, ctx).error().message(), decrypt_text);

  // Flips one bit in each byte in turn. The plaintext has 13 bytes, so this covers 29 positions,
  // the last 16 of them in the tag.
  for (std::size_t i = 0; i < s.ciphertext.size(); ++i) {
    Sealed bad = s;
    bad.ciphertext[i] ^= 0x40;
    ASSERT_EQ(aead::decrypt(k, bad, ctx).error().kind(), CryptoError::Kind::Decrypt) << i;
  }
  // The nonce keeps its length here, so the length check passes and the failure comes from
  // authentication.
  for (std::size_t i = 0; i < 12; ++i) {
    Sealed bad = s;
    bad.nonce[i] ^= 1;
    ASSERT_EQ(aead::decrypt(k, bad, ctx).error().kind(), CryptoError::Kind::Decrypt) << i;
  }
  // These ciphertexts are too short to hold a tag. They must fail as ordinary decryption errors,
  // with no subtraction of 16 from a smaller size.
  for (std::size_t n = 0; n < 16; ++n) {
    Sealed bad = s;
    bad.ciphertext.resize(n);
    ASSERT_EQ(aead::decrypt(k, bad, ctx).error().message(), decrypt_text) << n;
  }
}

TEST(Aead, VersionChecksComeFirstThenTheNonceLength) {
  Key32 k = random_key();
  Sealed s = aead::encrypt(k, bytes("x"), purpose::vault_key());
  // Cases with two faults show the order: version 7 with an 11-byte nonce is reported as newer,
  // and version 0 with 3 bytes as unreadable. Only version 1 gets as far as the nonce message.
  struct Case {
    std::uint32_t v;
    std::size_t nonce_len;
    AeadContext ctx;
    std::string text;
  } cases[] = {
      {0, 12, purpose::vault_key(), "this vault key is in format 0, which this version of zorvic cannot read"},
      {2, 12, purpose::secret("n"),
       "this secret was saved by a newer version of zorvic (format 2); update the app to open it"},
      {7, 11, purpose::vault_key(),
       "this vault key was saved by a newer version of zorvic (format 7); update the app to open it"},
      {4294967295u, 12, purpose::shared_key(),
       "this shared key was saved by a newer version of zorvic (format 4294967295); update the app to open it"},
      {0, 3, purpose::owner_copy(),
       "this copy of a secret's key is in format 0, which this version of zorvic cannot read"},
      {1, 11, purpose::vault_key(), "invalid encoding: nonce must be 12 bytes"},
      {1, 13, purpose::vault_key(), "invalid encoding: nonce must be 12 bytes"},
      {1, 0, purpose::vault_key(), "invalid encoding: nonce must be 12 bytes"},
  };
  for (const auto& c : cases) {
    Sealed bad = s;
    bad.v = c.v;
    // Growing to 13 appends a zero byte. The altered content does not matter, because each case is
    // refused for its version or its nonce length.
    bad.nonce.resize(c.nonce_len);
    auto r = aead::decrypt(k, bad, c.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

// Node builds the associated data from the published layout on its own and
// opens our records; we open Node's.
TEST(Aead, AgreesWithNodeOnTheRecordLayout) {
  Key32 k = random_key();
  std::vector<std::string> in;
  std::vector<AeadContext> ctxs = {purpose::vault_key(), purpose::secret("Bank \u00e9 login"),
                                   purpose::saved_session_key(-7), purpose::device_challenge()};
  std::vector<std::string> plains = {"", "k", std::string(300, 'z'), "device challenge bytes"};
  for (std::size_t i = 0; i < ctxs.size(); ++i) {
    Sealed s = aead::encrypt(k, bytes(plains[i]), ctxs[i]);
    // The added dash keeps a column from being empty, as the first plaintext would make it. Hex
    // has no dash, so the script can strip it before decoding.
    in.push_back(hex(k.span()) + " " + hex(ctxs[i].label) + " " + hex(ctxs[i].context) + "- " + hex(s.nonce) + " " +
                 hex(s.ciphertext) + " " + hex(plains[i]) + "-");
  }
  auto got = testing_node::run(R"JS(
for (const l of lines) {
  const [key, label, context, nonce, ct, plain] = l.split(' ').map((h) => H(h.replace('-', '')));
  const ad = Buffer.concat([H('00000001'), label, H('00'), context]);
  const d = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  d.setAAD(ad);
  d.setAuthTag(ct.subarray(ct.length - 16));
  const opened = Buffer.concat([d.update(ct.subarray(0, ct.length - 16)), d.final()]);
  const n2 = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, n2);
  c.setAAD(ad);
  const ct2 = Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
  out.push([opened.equals(plain) ? 'same' : 'differs', n2.toString('hex'), ct2.toString('hex')].join(' '));
}
)JS",
                               in);
  // Must hold before the loop indexes the output by case.
  ASSERT_EQ(got.size(), ctxs.size());
  for (std::size_t i = 0; i < ctxs.size(); ++i) {
    std::istringstream ss(got[i]);
    std::string verdict, nonce, ct;
    ss >> verdict >> nonce >> ct;
    EXPECT_EQ(verdict, "same") << i;
    // The script appends the tag to its ciphertext, so the bytes fit the record as they are.
    Sealed theirs{1, testing_node::unhex(nonce), testing_node::unhex(ct)};
    auto opened = aead::decrypt(k, theirs, ctxs[i]);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), plains[i]);
  }
}

}  // namespace
}  // namespace zorvic
