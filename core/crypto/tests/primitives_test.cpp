// Known answers from the RFCs and NIST, and cross-checks against Node.
#include "zorvic/crypto/primitives.hpp"

#include <gtest/gtest.h>

#include "node.hpp"

namespace zorvic::crypto {
namespace {

using testing_node::hex;
using testing_node::unhex;

// The fixed-size span is taken from the decoded bytes without a length check, so the text must
// hold at least 64 hex digits.
Key32 key_from_hex(std::string_view h) {
  auto b = unhex(h);
  return Key32(std::span<const std::uint8_t, 32>(b.data(), 32));
}

// The text may decode to at most N bytes, because the copy is bounded by the input and not by the
// array. Shorter input leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view h) {
  auto b = unhex(h);
  std::array<std::uint8_t, N> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto abc = unhex("616263");
  EXPECT_EQ(hex(sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hkdf, Rfc5869FirstThirtyTwoBytes) {
  // The first 32 bytes of an HKDF output do not depend on the length asked for.
  auto ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = unhex("000102030405060708090a0b0c");
  auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
  // HKDF expands in blocks of one hash length. For SHA-256 the first block is exactly these 32
  // bytes, and it depends only on the extracted key, the info and a counter of 1.
  EXPECT_EQ(hex(hkdf_sha256(salt, ikm, info)), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  // Test case 3: no salt (zeros), no info.
  EXPECT_EQ(hex(hkdf_sha256({}, ikm, {})), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(Argon2id, Rfc9106TestVector) {
  // The four inputs have different lengths and different fill bytes, so swapping any two arguments
  // would change the tag.
  std::vector<std::uint8_t> pwd(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  auto tag = argon2id({32, 3, 4}, pwd, salt, secret, ad);
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ(hex(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, RefusesWhatTheLibraryRefusesAsKdf) {
  // The salt is one byte short of the limit while the cost settings stay in range, so the salt is
  // what gets refused. The secret and the associated data are left out here, which shows they are
  // optional.
  std::vector<std::uint8_t> pwd(4, 1), short_salt(7, 2);  // salts under 8 bytes are refused
  auto r = argon2id({32, 3, 1}, pwd, short_salt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "key derivation failed");
}

TEST(X25519, Rfc7748Vectors) {
  // Section 5.2: a scalar and a u-coordinate.
  auto out = x25519(key_from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    arr<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Section 6.1: the Diffie-Hellman example.
  Key32 alice = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key32 bob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(x25519_base(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_base(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Alice's private key meets Bob's public key, which is itself computed by x25519_base. The
  // expected value therefore covers both functions working together.
  auto shared = x25519(alice, x25519_base(bob));
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

// X25519 clears the low three bits of the scalar, which makes it a multiple of 8. The order of
// each of these points divides 8, so the product is the same all-zero output for whatever key is
// used. x25519 must report that as no result, since such a shared secret would not depend on the
// private key.
TEST(X25519, LowOrderPointsGiveNone) {
  Key32 k = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // Coordinates are little-endian: p is 2^255 - 19, so p - 1 starts with the byte ec and ends with
  // 7f.
  for (const char* u : {
           "0000000000000000000000000000000000000000000000000000000000000000",  // 0
           "0100000000000000000000000000000000000000000000000000000000000000",  // 1
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
       }) {
    EXPECT_FALSE(x25519(k, arr<32>(u))) << u;
  }
}

TEST(AesGcm, NistKnownAnswers) {
  // From the GCM specification's test cases 13, 14 and 16 (AES-256).
  Key32 zero;
  auto nonce0 = arr<12>("000000000000000000000000");
  // With no plaintext the output is the 16-byte tag alone, 32 hex digits.
  EXPECT_EQ(hex(aes256gcm_seal(zero, nonce0, {}, {})), "530f8afbc74536b9a963b4f1c4cb738b");
  std::vector<std::uint8_t> p16(16, 0);
  // One block of plaintext gives 32 bytes: 16 of ciphertext, then the 16-byte tag. That layout,
  // with the tag last, is what aes256gcm_open expects back.
  EXPECT_EQ(hex(aes256gcm_seal(zero, nonce0, {}, p16)),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  Key32 k = key_from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  auto iv = arr<12>("cafebabefacedbaddecaf888");
  // 60 bytes, so the last block holds only 12 of its 16 bytes. The 20 bytes of associated data end
  // in a partial block as well, which exercises the padding inside the tag computation.
  auto p = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b39");
  auto a = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // The first two pieces are the 60 bytes of ciphertext and the third is the tag.
  const std::string c =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
  EXPECT_EQ(hex(aes256gcm_seal(k, iv, a, p)), c);
  auto opened = aes256gcm_open(k, iv, a, unhex(c));
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex(opened->span()), hex(p));
}

TEST(AesGcm, OpenRefusesAnyChangeAndShortInput) {
  Key32 k = key_from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  auto iv = arr<12>("cafebabefacedbaddecaf888");
  std::vector<std::uint8_t> p = {1, 2, 3, 4, 5}, a = {9, 9};
  auto sealed = aes256gcm_seal(k, iv, a, p);
  // Five bytes of plaintext seal to 21 bytes, so this tries all 168 single-bit changes, in the
  // ciphertext and in the tag. Each try starts from a fresh copy, which keeps exactly one bit
  // wrong at a time.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto bad = sealed;
      bad[i] ^= static_cast<std::uint8_t>(1 << bit);
      ASSERT_FALSE(aes256gcm_open(k, iv, a, bad)) << i << ":" << bit;
    }
  }
  // The associated data is not part of the sealed bytes. The opener has to supply the same value,
  // and a difference in one byte must fail like a changed ciphertext.
  std::vector<std::uint8_t> other_aad = {9, 8};
  EXPECT_FALSE(aes256gcm_open(k, iv, other_aad, sealed));
  // Anything under 16 bytes cannot even hold a tag, so it must be refused without reading past the
  // end.
  for (std::size_t n = 0; n < 16; ++n) { EXPECT_FALSE(aes256gcm_open(k, iv, a, std::span(sealed).first(n))) << n; }
}

TEST(RandomBytes, FillsAndDiffers) {
  std::array<std::uint8_t, 32> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  // Two independent 32-byte draws agree with a chance of 2^-256, so equality means the buffers
  // were not filled with random bytes.
  EXPECT_NE(a, b);
  random_bytes({});  // an empty request is fine
}

// HKDF, X25519 and AES-GCM on random inputs against Node's implementations.
TEST(Primitives, AgreeWithNode) {
  // Each case becomes one line of hex fields for the script, and `want` holds the results computed
  // here. The two lists stay in step by index, and all cases go to Node in a single run.
  std::vector<std::string> in;
  std::vector<std::string> want;
  for (int i = 0; i < 24; ++i) {
    // Salt lengths cycle through 0, 32 and 64 bytes. Below, info grows to 69 bytes, the associated
    // data to 23 and the plaintext to 161, so empty inputs, partial blocks and whole blocks all
    // occur.
    auto salt = std::vector<std::uint8_t>(static_cast<std::size_t>(i % 3) * 32);
    random_bytes(salt);
    Key32 ikm, scalar, key;
    random_bytes(ikm.span());
    random_bytes(scalar.span());
    random_bytes(key.span());
    std::vector<std::uint8_t> info(static_cast<std::size_t>(i * 3)), peer_secret(32), aad(static_cast<std::size_t>(i)),
        plain(static_cast<std::size_t>(i * 7));
    random_bytes(info);
    random_bytes(peer_secret);
    random_bytes(aad);
    random_bytes(plain);
    auto nonce = random_array<12>();
    // Only the peer's secret is sent to Node, which derives the public key itself. A wrong
    // x25519_base would thus show up in the shared secret too.
    auto peer_public = x25519_base(Key32(std::span<const std::uint8_t, 32>(peer_secret.data(), 32)));
    auto shared = x25519(scalar, peer_public);
    ASSERT_TRUE(shared);
    // Fields that can be empty carry a trailing dash, so none of them is blank on the line. The
    // script strips it before decoding. The order here must match the destructuring at the top of
    // the script's loop.
    in.push_back(hex(salt) + "- " + hex(ikm.span()) + " " + hex(info) + "- " + hex(scalar.span()) + " " +
                 hex(peer_secret) + " " + hex(key.span()) + " " + hex(nonce) + " " + hex(aad) + "- " + hex(plain) +
                 "-");
    // The order of key, public key, shared secret and sealed bytes must match the script's
    // out.push.
    want.push_back(hex(hkdf_sha256(salt, ikm, info).span()) + " " + hex(x25519_base(scalar)) + " " +
                   hex(shared->span()) + " " + hex(aes256gcm_seal(key, nonce, aad, plain)));
  }
  // Node's hkdfSync takes the key material before the salt, the reverse of hkdf_sha256. Node also
  // returns the GCM tag separately, so the script appends it to the ciphertext to get the layout
  // of aes256gcm_seal.
  auto got = testing_node::run(R"JS(
for (const l of lines) {
  const [salt, ikm, info, scalar, peer, key, nonce, aad, plain] = l.split(' ').map((h) => H(h.replace('-', '')));
  const okm = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, info, 32));
  const mine = x25519Private(scalar);
  const pub = crypto.createPublicKey(mine).export({format: 'der', type: 'spki'}).subarray(-32);
  const theirs = crypto.createPublicKey(x25519Private(peer));
  const shared = crypto.diffieHellman({privateKey: mine, publicKey: theirs});
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  c.setAAD(aad);
  const ct = Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
  out.push([okm, pub, shared, ct].map((b) => b.toString('hex')).join(' '));
}
)JS",
                               in);
  // Fatal on a mismatch, because the loop below indexes `got` by the size of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
}

}  // namespace
}  // namespace zorvic::crypto
