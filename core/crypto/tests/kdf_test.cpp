/*
 * Follows the key derivation from its inputs to its last outputs and checks the server address
 * parser beside it. An e-mail address becomes a salt, Argon2id turns passphrase and salt into the
 * master key, and HKDF draws the log-in hash and two sub-keys from that. Each step is compared
 * with Node, with a direct call of the primitive or with a stored value. The parser test uses none
 * of these keys and works from a table of inputs and expected texts.
 */
#include "zorvic/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include "node.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic {
namespace {

using testing_node::hex;

TEST(MasterSalt, IgnoresCaseAndUnicodeBlanksAroundTheAddress) {
  const auto base = kdf::master_salt("alice@example.com");
  // The blanks include an ideographic space, a paragraph separator, a no-break space and a
  // next-line character, so trimming ASCII blanks alone would fail here.
  for (const char* same : {"Alice@Example.COM", "  alice@example.com\t\n", "\u3000ALICE@example.com\u2029",
                           "\u00A0alice@EXAMPLE.com\u0085"}) {
    EXPECT_EQ(kdf::master_salt(same), base) << same;
  }
  // A blank inside the address is kept. U+200B has no White_Space property in Unicode, so it is
  // not trimmed either and changes the salt.
  for (const char* other : {"alice@example.co", "alice @example.com", "\u200Balice@example.com"}) {
    EXPECT_NE(kdf::master_salt(other), base) << other;
  }
  // Full Unicode lower-casing, not ASCII only.
  EXPECT_EQ(kdf::master_salt("\u00C9MILE@\u0130.ORG"), kdf::master_salt("\u00E9mile@i\u0307.org"));
}

TEST(MasterSalt, IsSha256OfTheLabelAndTheAddressAsNodeComputesIt) {
  auto got = testing_node::run(R"JS(
for (const l of lines) {
  const [label, email] = l.split(' ').map(H);
  out.push(crypto.createHash('sha256').update(Buffer.concat([label, email])).digest('hex'));
}
)JS",
                               {hex(labels::kMasterSalt) + " " + hex(std::string_view("bob@example.org"))});
  ASSERT_EQ(got.size(), 1u);
  // Node was given the address already trimmed and in lower case, while this call gets a raw
  // spelling, so a match also shows that normalising comes before hashing.
  EXPECT_EQ(got[0], hex(kdf::master_salt(" Bob@Example.ORG ")));
}

// Argon2id takes 64 MiB and a fraction of a second: the suite's derivations
// are grouped in this one test.
TEST(MasterKeyDerive, NormalisesTheAddressNotThePassphraseAndStaysFixed) {
  auto mixed = MasterKey::derive("correct horse battery staple", "  Alice@Example.com ");
  auto plain = MasterKey::derive("correct horse battery staple", "alice@example.com");
  // The passphrase counts byte for byte: one more blank at its end gives another key, whereas the
  // blanks around the address in mixed change nothing.
  auto trailing_blank = MasterKey::derive("correct horse battery staple ", "alice@example.com");
  ASSERT_TRUE(mixed && plain && trailing_blank);
  EXPECT_TRUE(mixed->key().equals(plain->key()));
  EXPECT_FALSE(trailing_blank->key().equals(plain->key()));

  // Argon2id (64 MiB, 3 passes, 1 lane) of the passphrase's bytes with the master salt.
  std::string_view pass = "correct horse battery staple";
  // The memory parameter is in KiB: 65536 KiB are 64 MiB.
  auto direct = crypto::argon2id({65536, 3, 1}, text::bytes_of(pass), kdf::master_salt("alice@example.com"));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->equals(plain->key()));

  // Every account depends on these values: a change of label, salt rule or
  // parameters must show here.
  EXPECT_EQ(hex(plain->key().span()), "02e58637d4f3dc34ff655c0df215814a0353395845e437c2af7c14326c1e7a71");
  // The comparison with direct calls the same master_salt, so a changed label would alter both
  // sides alike. A stored text does not move with the code and shows such a change.
  EXPECT_EQ(plain->auth_hash("https://vault.example.com"), "oX/MxCMZsF3Qp1tRQWq6/iFKCX7gW2JweVXszV0zQkU=");
}

TEST(AuthHash, IsBoundToTheServerAddressAndMatchesNodesHkdf) {
  Key32 raw;
  crypto::random_bytes(raw.span());
  // Building the master key from random bytes skips Argon2id, so only the HKDF step runs and the
  // test stays fast.
  MasterKey m(raw);
  const SecretString a = m.auth_hash("https://vault.example.com");
  const SecretString b = m.auth_hash("https://vault.example.org");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, m.auth_hash("https://vault.example.com"));
  for (const auto& h : {a, b}) {
    EXPECT_EQ(h.size(), 44u);
    EXPECT_EQ(h.view().back(), '=');
  }
  // The log-in hash and the two sub-keys are three different values.
  const std::string wrap = base64::encode(kdf::self_wrap_key(m));
  // All these values come from the same master key with the same empty salt, so only the HKDF info
  // tells them apart; two equal labels would give two equal keys.
  const std::string pke = base64::encode(kdf::private_key_encryption_key(m));
  EXPECT_NE(wrap, pke);
  EXPECT_NE(wrap, a.view());
  EXPECT_NE(pke, a.view());

  // The info is the label alone for the two sub-keys. For the log-in hash a 00 byte stands between
  // label and server address. Output keeps the order of the input lines, so got[0] to got[2] are
  // the log-in hash, the self-wrap key and the private-key encryption key.
  auto got = testing_node::run(
      R"JS(
for (const l of lines) {
  const [ikm, info] = l.split(' ').map(H);
  out.push(Buffer.from(crypto.hkdfSync('sha256', ikm, Buffer.alloc(0), info, 32)).toString('base64'));
}
)JS",
      {
          hex(raw.span()) + " " + hex(labels::kAuthHash) + "00" + hex(std::string_view("https://vault.example.com")),
          hex(raw.span()) + " " + hex(labels::kSelfWrap),
          hex(raw.span()) + " " + hex(labels::kPrivateKeyEncryption),
      });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a.view());
  EXPECT_EQ(got[1], wrap);
  EXPECT_EQ(got[2], pke);
}

}  // namespace
}  // namespace zorvic

namespace zorvic {
namespace {

TEST(ServerAddressParse, NormalisesOrRefusesWithTheReason) {
  // Accepted rows show what is normalised: the host's case, blanks around the text, trailing
  // slashes, dot segments (/a/./b/../c becomes /a/c) and the scheme's default port, so 443 goes
  // with https but 8443 stays. Refused rows include a bare "?" or "#", which counts as a query or
  // fragment even with nothing after it, and a password without a username.
  struct Case {
    const char* in;
    const char* want;  // the address, or the error's display text
  } cases[] = {
      {"  https://Vault.Example.COM/ \n", "https://vault.example.com"},
      {"\u3000https://vault.example.com\u2003", "https://vault.example.com"},
      {"https://vault.example.com///", "https://vault.example.com"},
      {"https://vault.example.com/team/zorvic/", "https://vault.example.com/team/zorvic"},
      {"https://vault.example.com/a//", "https://vault.example.com/a"},
      {"https://vault.example.com:443/", "https://vault.example.com"},
      {"http://vault.example.com:80", "http://vault.example.com"},
      {"https://vault.example.com:8443", "https://vault.example.com:8443"},
      {"HTTP://10.0.0.1:8080/", "http://10.0.0.1:8080"},
      {"https://vault.example.com/a/./b/../c", "https://vault.example.com/a/c"},
      {"vault.example.com", "invalid input: invalid server address: relative URL without a base"},
      {"https://exa mple.com", "invalid input: invalid server address: invalid domain character"},
      {"https://vault.example.com:99999", "invalid input: invalid server address: invalid port number"},
      {"ftp://vault.example.com", "invalid input: invalid server address: use http:// or https://"},
      {"file:///etc/passwd", "invalid input: invalid server address: use http:// or https://"},
      {"mailto:a@example.com", "invalid input: invalid server address: use http:// or https://"},
      {"https://alice@vault.example.com",
       "invalid input: invalid server address: remove the username and password from the URL"},
      {"https://:pw@vault.example.com",
       "invalid input: invalid server address: remove the username and password from the URL"},
      {"https://vault.example.com/?",
       "invalid input: invalid server address: remove the query and fragment from the URL"},
      {"https://vault.example.com#",
       "invalid input: invalid server address: remove the query and fragment from the URL"},
      {"https://vault.example.com/?a=1",
       "invalid input: invalid server address: remove the query and fragment from the URL"},
  };
  for (const auto& c : cases) {
    auto r = ServerAddress::parse(c.in);
    // Address and error message are both reduced to text, so one column serves both outcomes. The
    // kind is read only after a refusal, since a successful result holds no error.
    EXPECT_EQ(r ? r->str() : r.error().message(), c.want) << c.in;
    if (!r) { EXPECT_EQ(r.error().kind(), CryptoError::Kind::InvalidInput); }
  }
}

}  // namespace
}  // namespace zorvic
