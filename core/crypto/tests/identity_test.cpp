/*
 * Checks 32-byte public keys, key pairs and sealed boxes through their results, error kinds and
 * exact message texts. The first tests cover the fingerprint and the base64 decoder, the next ones
 * wrap a private key under a symmetric key and unwrap it, and the last seal to a public key and
 * open with the matching pair. Most keys are random, so expected values are recomputed from the
 * primitives or by Node instead of being written down. The purpose given at sealing has to be
 * given again at opening, and some cases change nothing else.
 */
#include "zorvic/crypto/identity.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include <regex>

#include "node.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/labels.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic {
namespace {

using test::bytes;

using testing_node::hex;

// hex32 must hold 64 hex digits: the fixed-size span takes 32 bytes from the start of b, whatever
// length unhex returned.
PublicKey key_of(std::string_view hex32) {
  auto b = testing_node::unhex(hex32);
  return PublicKey(std::span<const std::uint8_t, 32>(b.data(), 32));
}

TEST(Fingerprint, IsSixGroupsOfTheDigestsFirstTwelveBytesKeepingLeadingZeros) {
  // Find a key whose digest starts with 0x0a: its fingerprint must start "0a".
  std::array<std::uint8_t, 32> raw{};
  // One random key in 256 has this first digest byte, so the loop runs about 256 times on average.
  // A formatter that printed bytes without padding would start with "a" here.
  do { crypto::random_bytes(raw); } while (crypto::sha256(raw)[0] != 0x0a);
  PublicKey k(raw);
  const std::string fp = k.fingerprint();
  EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{4}(-[0-9a-f]{4}){5}"))) << fp;
  EXPECT_EQ(fp.substr(0, 2), "0a");
  // Twelve bytes give 24 digits, which the last check cuts into six groups of four.
  std::string digits = hex(crypto::sha256(raw)).substr(0, 24);
  EXPECT_EQ(identity::normalize_fingerprint(fp), digits);
  EXPECT_EQ(fp, digits.substr(0, 4) + "-" + digits.substr(4, 4) + "-" + digits.substr(8, 4) + "-" +
                    digits.substr(12, 4) + "-" + digits.substr(16, 4) + "-" + digits.substr(20, 4));
}

TEST(Fingerprint, TypedFormsNormaliseToTheSameDigits) {
  const std::string shown = "0a1b-2c3d-4e5f-6789-abcd-ef01";
  const std::string digits = "0a1b2c3d4e5f6789abcdef01";
  // Separators carry no meaning, including the multi-byte en dash and the final newline, and A-F
  // counts as a-f.
  for (const char* typed :
       {"0a1b-2c3d-4e5f-6789-abcd-ef01", "0A1B-2C3D-4E5F-6789-ABCD-EF01", "0a1b 2c3d 4e5f 6789 abcd ef01",
        "0a1b2c3d4e5f6789abcdef01", " 0a1b:2c3d/4e5f.6789_abcd\u2013ef01 \n"}) {
    EXPECT_EQ(identity::normalize_fingerprint(typed), digits) << typed;
  }
  EXPECT_EQ(identity::normalize_fingerprint(shown), digits);
  // An "o" for a zero, or letters beyond f, are dropped: the text no longer matches.
  EXPECT_EQ(identity::normalize_fingerprint("oa1b-2c3d-4e5f-6789-abcd-ef01"), "a1b2c3d4e5f6789abcdef01");
  EXPECT_EQ(identity::normalize_fingerprint("xyz\u00e9\uff10A"), "a");  // full-width digit dropped
}

TEST(DecodeKey32, AcceptsExactly32BytesOfCanonicalBase64) {
  std::array<std::uint8_t, 32> raw{};
  crypto::random_bytes(raw);
  const std::string text = base64::encode(raw);
  // 32 bytes are ten groups of three and two left over, so the text is eleven groups of four
  // characters, the last ending in one "=".
  ASSERT_EQ(text.size(), 44u);
  auto ok = decode_key32(text, "public key");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, raw);
  EXPECT_EQ(PublicKey::from_base64(text)->to_base64(), text);

  // 43 characters carry 258 bits, two more than a key needs, and those two must be zero. Ending in
  // "B" (value 1) sets the lowest one, so the same 32 bytes would have a second spelling.
  const std::string zeros = std::string(43, 'A') + "=";  // 32 zero bytes
  // 31, 32 and 33 bytes all encode to 44 characters and differ only in padding, so the length of
  // the text cannot stand in for a check of the decoded size.
  std::vector<std::uint8_t> b31(31, 7), b33(33, 7);
  struct Case {
    std::string text;
    std::string want;  // the whole text, or a prefix ending in "..."
  } cases[] = {
      {base64::encode(b31), "invalid encoding: public key must be 32 bytes"},
      {base64::encode(b33), "invalid encoding: public key must be 32 bytes"},
      {"", "invalid encoding: public key must be 32 bytes"},
      {zeros.substr(0, 20) + " " + zeros.substr(21), "invalid encoding: base64: ..."},  // a blank inside
      {zeros.substr(0, 43), "invalid encoding: base64: ..."},                         // no padding
      {std::string(42, 'A') + "B=", "invalid encoding: base64: ..."},                  // spare bits set
      {std::string(42, 'A') + "-=", "invalid encoding: base64: ..."},                  // URL alphabet
  };
  for (const auto& c : cases) {
    auto r = decode_key32(c.text, "public key");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Encoding);
    const std::string msg = r.error().message();
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 3))) << msg;
      EXPECT_GT(msg.size(), c.want.size() - 3) << "the decoder's description follows";
    } else {
      EXPECT_EQ(msg, c.want);
    }
  }
  // The noun is the caller's.
  EXPECT_EQ(decode_key32(base64::encode(b31), "ephemeral key").error().message(),
            "invalid encoding: ephemeral key must be 32 bytes");
}

TEST(Identity, GeneratedPairsDifferAndThePublicKeyFollowsTheSecret) {
  Identity a = Identity::generate();
  Identity b = Identity::generate();
  EXPECT_FALSE(a.public_key() == b.public_key());
  EXPECT_FALSE(a.secret().equals(b.secret()));
  // The public key must be the base point multiplied by the secret; otherwise the pair could not
  // open boxes sealed to its own public key.
  EXPECT_EQ(hex(a.public_key().bytes()), hex(crypto::x25519_base(a.secret())));
}

TEST(Identity, PrivateKeyRoundTripsUnderTheVaultKeyPurposeOnly) {
  Key32 pke;
  crypto::random_bytes(pke.span());
  Identity me = Identity::generate();
  Sealed sealed = me.encrypt_private_key(pke);
  auto back = Identity::decrypt_private_key(pke, sealed);
  ASSERT_TRUE(back) << back.error();
  // The sealed plaintext is the 32 secret bytes alone, so opening has to derive the public key
  // again from the secret.
  EXPECT_TRUE(back->public_key() == me.public_key());
  EXPECT_TRUE(back->secret().equals(me.secret()));

  // Sealed with plain aead under the vault-key purpose opens the same way.
  Sealed by_hand = aead::encrypt(pke, me.secret(), purpose::vault_key());
  EXPECT_TRUE(Identity::decrypt_private_key(pke, by_hand));

  Key32 wrong;
  crypto::random_bytes(wrong.span());
  EXPECT_EQ(Identity::decrypt_private_key(wrong, sealed).error().kind(), CryptoError::Kind::Decrypt);
  // Key and plaintext are right here and only the purpose differs. The purpose is authenticated
  // along with the ciphertext, so the result is the same error kind as for a wrong key.
  Sealed other_purpose = aead::encrypt(pke, me.secret(), purpose::owner_copy());
  EXPECT_EQ(Identity::decrypt_private_key(pke, other_purpose).error().kind(), CryptoError::Kind::Decrypt);

  // These are sealed with the right key and purpose, so authentication succeeds and the error
  // comes from the length check on the plaintext.
  std::vector<std::uint8_t> b31(31, 1), b33(33, 1);
  for (const auto& wrong_len : {b31, b33}) {
    EXPECT_EQ(Identity::decrypt_private_key(pke, aead::encrypt(pke, wrong_len, purpose::vault_key())).error().message(),
              "invalid encoding: private key must be 32 bytes");
  }
  // Only the format number changes while nonce and ciphertext stay valid, so the error must come
  // from a check of v itself and name the number found.
  Sealed v0 = sealed;
  v0.v = 0;
  EXPECT_EQ(Identity::decrypt_private_key(pke, v0).error().message(),
            "this vault key is in format 0, which this version of zorvic cannot read");
}

TEST(SealedBox, OpensOnlyForTheRecipientUnderTheSamePurpose) {
  Identity bob = Identity::generate();
  Identity eve = Identity::generate();
  // Sealing needs only the recipient's public key. The box carries an ephemeral public key, which
  // opening combines with the recipient's secret to reach the same box key.
  auto box = identity::seal_to(bob.public_key(), bytes("the secret's key"), purpose::shared_key());
  ASSERT_TRUE(box) << box.error();
  auto opened = identity::open_sealed(bob, *box, purpose::shared_key());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->view(), "the secret's key");

  // Wrong recipient, wrong purpose and exchanged ephemeral key all give one text, so the message
  // does not tell which of them it was.
  const std::string decrypt_text = "decryption failed: wrong key or tampered data";
  EXPECT_EQ(identity::open_sealed(eve, *box, purpose::shared_key()).error().message(), decrypt_text);
  EXPECT_EQ(identity::open_sealed(bob, *box, purpose::device_challenge()).error().message(), decrypt_text);
  // Eve's key is well formed, so it is not refused as such: it changes both the shared secret and
  // the HKDF salt, and the derived box key no longer fits the ciphertext.
  SealedBox swapped = *box;
  swapped.ephemeral_public = eve.public_key();
  EXPECT_EQ(identity::open_sealed(bob, swapped, purpose::shared_key()).error().message(), decrypt_text);

  // Each call makes a new ephemeral pair, so even the same message to the same recipient gets a
  // different box key.
  auto again = identity::seal_to(bob.public_key(), bytes("the secret's key"), purpose::shared_key());
  EXPECT_FALSE(again->ephemeral_public == box->ephemeral_public);
}

TEST(SealedBox, LowOrderKeysAreRefused) {
  // X25519 with a low-order point gives an all-zero shared secret whatever the private key is, so
  // anyone could compute a box key derived from it.
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  Identity bob = Identity::generate();
  auto box = identity::seal_to(bob.public_key(), bytes("k"), purpose::shared_key());
  ASSERT_TRUE(box);
  // Each point is tried in both roles. As a recipient it gets an error that names the cause; as
  // the ephemeral key of an otherwise good box it gets the same text as a wrong key.
  for (const char* h : low_order) {
    auto sealed = identity::seal_to(key_of(h), bytes("k"), purpose::shared_key());
    ASSERT_FALSE(sealed) << h;
    EXPECT_EQ(sealed.error().message(), "invalid input: recipient public key is a low-order point");
    SealedBox bad = *box;
    bad.ephemeral_public = key_of(h);
    EXPECT_EQ(identity::open_sealed(bob, bad, purpose::shared_key()).error().message(),
              "decryption failed: wrong key or tampered data")
        << h;
  }
}

// Node opens our boxes from the published construction (X25519, HKDF with the
// two public keys as salt, AES-GCM with the labelled associated data), and seals
// boxes that we open.
TEST(SealedBox, AgreesWithNodesConstruction) {
  Identity bob = Identity::generate();
  std::vector<std::string> in;
  std::vector<std::string> plains = {"", "0123456789abcdef0123456789abcdef", "device challenge"};
  // Contexts belong to the plaintexts by index. The empty plaintext covers a ciphertext that
  // consists of the 16-byte tag alone.
  std::vector<AeadContext> ctxs = {purpose::shared_key(), purpose::shared_key(), purpose::device_challenge()};
  for (std::size_t i = 0; i < plains.size(); ++i) {
    auto box = identity::seal_to(bob.public_key(), bytes(plains[i]), ctxs[i]);
    ASSERT_TRUE(box);
    // Seven hex fields in the order in which the script unpacks them. The "-" keeps the last field
    // visible when the plaintext is empty, and the script strips it before decoding.
    in.push_back(hex(bob.secret().span()) + " " + hex(box->ephemeral_public.bytes()) + " " + hex(box->sealed.nonce) +
                 " " + hex(box->sealed.ciphertext) + " " + hex(labels::kSealedBox) + " " + hex(ctxs[i].label) + " " +
                 hex(plains[i]) + "-");
  }
  // The HKDF salt is the ephemeral key followed by the recipient's key; swapping them gives
  // another box key. Node handles the tag apart from the ciphertext, so the script cuts the last
  // 16 bytes off before opening and appends them after sealing. On a bad tag d.final() throws,
  // Node exits with a non-zero status, and run reports it.
  auto got = testing_node::run(R"JS(
const boxKey = (shared, eph, recipient, info) =>
  Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.concat([eph, recipient]), info, 32));
for (const l of lines) {
  const [secret, eph, nonce, ct, boxLabel, label, plain] = l.split(' ').map((h) => H(h.replace('-', '')));
  const me = x25519Private(secret);
  const myPublic = crypto.createPublicKey(me).export({format: 'der', type: 'spki'}).subarray(-32);
  const ad = Buffer.concat([H('00000001'), label, H('00')]);
  const shared = crypto.diffieHellman({privateKey: me, publicKey: x25519Public(eph)});
  const d = crypto.createDecipheriv('aes-256-gcm', boxKey(shared, eph, myPublic, boxLabel), nonce);
  d.setAAD(ad);
  d.setAuthTag(ct.subarray(ct.length - 16));
  const opened = Buffer.concat([d.update(ct.subarray(0, ct.length - 16)), d.final()]);
  // And a box of Node's own to the same key.
  const e = crypto.generateKeyPairSync('x25519');
  const ePub = e.publicKey.export({format: 'der', type: 'spki'}).subarray(-32);
  const s2 = crypto.diffieHellman({privateKey: e.privateKey, publicKey: x25519Public(myPublic)});
  const n2 = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', boxKey(s2, ePub, myPublic, boxLabel), n2);
  c.setAAD(ad);
  const ct2 = Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
  out.push([opened.equals(plain) ? 'same' : 'differs', ePub.toString('hex'), n2.toString('hex'),
            ct2.toString('hex')].join(' '));
}
)JS",
                               in);
  ASSERT_EQ(got.size(), plains.size());
  for (std::size_t i = 0; i < plains.size(); ++i) {
    // Reading by blanks relies on no field being empty. That holds for the empty plaintext too,
    // where the ciphertext is still 32 hex digits of tag.
    std::istringstream ss(got[i]);
    std::string verdict, eph, nonce, ct;
    ss >> verdict >> eph >> nonce >> ct;
    EXPECT_EQ(verdict, "same") << i;
    // Node's line carries no format number, so 1 is filled in here.
    SealedBox theirs{key_of(eph), Sealed{1, testing_node::unhex(nonce), testing_node::unhex(ct)}};
    auto opened = identity::open_sealed(bob, theirs, ctxs[i]);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), plains[i]);
  }
}

}  // namespace
}  // namespace zorvic
