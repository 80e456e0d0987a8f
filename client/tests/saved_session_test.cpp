/*
 * Tests the two layers of a saved session: a wrapping key seals the session key, and the session
 * key seals the credentials. Opening goes through them in that order, with the user id bound into
 * both. The cases change one input at a time, so each expected error comes from one particular
 * step. The rest pin the exact JSON that is sealed, the paired device fields and the deletion of a
 * missing file.
 */
#include <gtest/gtest.h>

#include "saved_session_fixture.hpp"
#include "state_test_support.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

using test::key_filled;
using test::sealed_record;

TEST(SavedSessionSealingTest, CredentialsOpenWithTheSelfWrapKeyAndTheUserId) {
  const Key32 wrap = key_filled(1), session_key = key_filled(100);
  Credentials in{SecretString("token-1"), false, std::string("ann@gmail.com")};
  SavedSession record = sealed_record(42, wrap, session_key, in);

  // The purpose passed here carries id 0 although sealing used 42; the test expects the id to be
  // taken from the record.
  auto opened = saved_session::open_credentials(record, wrap, record.key_by_passphrase, purpose::saved_session_key(0));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->first.token.view(), "token-1");
  EXPECT_FALSE(opened->first.password_login);
  EXPECT_EQ(opened->first.google_email, "ann@gmail.com");
  EXPECT_TRUE(opened->second.equals(session_key));

  SavedSession moved = record;
  moved.user_id = 43;  // the user id is bound into every sealing
  auto other = saved_session::open_credentials(moved, wrap, moved.key_by_passphrase, purpose::saved_session_key(0));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "decryption failed: wrong key or tampered data");

  // key_filled(2) holds bytes 2 to 33 instead of 1 to 32, so the session key cannot be unwrapped.
  auto wrong =
      saved_session::open_credentials(record, key_filled(2), record.key_by_passphrase, purpose::saved_session_key(0));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), CryptoError::Kind::Decrypt);
}

TEST(SavedSessionSealingTest, ASessionKeyOfAnotherLengthOrUnreadableCredentialsAreEncodingErrors) {
  const Key32 wrap = key_filled(1), session_key = key_filled(100);
  SavedSession record = sealed_record(42, wrap, session_key, Credentials{SecretString("t"), true, std::nullopt});

  SavedSession short_key = record;
  // Sealed with the right key and purpose, so decryption succeeds and the 31-byte length is what
  // gets rejected.
  short_key.key_by_passphrase = aead::encrypt(wrap, std::vector<std::uint8_t>(31, 9), purpose::saved_session_key(42));
  auto r = saved_session::open_credentials(short_key, wrap, short_key.key_by_passphrase, purpose::saved_session_key(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid encoding: a saved session key must be 32 bytes");

  SavedSession garbled = record;
  // Valid JSON with a number where the token string belongs; correct sealing lets it get as far as
  // the type check.
  const std::string text = "{\"token\": 5}";
  garbled.credentials = aead::encrypt(session_key, text::bytes_of(text), purpose::saved_session(42));
  r = saved_session::open_credentials(garbled, wrap, garbled.key_by_passphrase, purpose::saved_session_key(0));
  ASSERT_FALSE(r);
  // rfind from position 0 tests for a prefix, leaving the rest of the parser's message open.
  EXPECT_EQ(r.error().message().rfind("invalid encoding: saved session credentials: invalid type", 0), 0u)
      << r.error().message();
}

TEST(SavedSessionSealingTest, CredentialsAreSealedAsCompactJsonInDeclaredOrder) {
  const Key32 k = key_filled(5);
  // The quote in the token shows that strings are escaped, and the absent email must appear as
  // null, not be left out.
  Sealed s = saved_session::seal_credentials(k, 42, Credentials{SecretString("t\"1"), true, std::nullopt});
  auto plain = aead::decrypt(k, s, purpose::saved_session(42));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "{\"token\":\"t\\\"1\",\"password_login\":true,\"google_email\":null}");
}

TEST(SavedSessionSealingTest, DeviceCredentialSealingSetsOrClearsTheDeviceId) {
  const Key32 k = key_filled(9);
  SavedSession record;
  // Set before sealing, because the credential is bound to this id and is decrypted below with 42.
  record.user_id = 42;
  saved_session::seal_device_credential(record, k, DeviceCredential{77, SecretString("s3cret")});
  EXPECT_EQ(record.device_id, 77);
  ASSERT_TRUE(record.device_credential);
  auto plain = aead::decrypt(k, *record.device_credential, purpose::device_credential(42));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "{\"id\":77,\"secret\":\"s3cret\"}");

  // The record still holds 77 and its sealed secret from the first call, so both fields must
  // really be cleared.
  saved_session::seal_device_credential(record, k, std::nullopt);
  EXPECT_FALSE(record.device_id);
  EXPECT_FALSE(record.device_credential);
}

// The fresh directory has no such file, and deleting it must still count as success.
TEST(SavedSessionSealingTest, DeletingAMissingFileSucceeds) {
  test::TempDir dir;
  EXPECT_TRUE(saved_session::delete_file(dir / "saved-session.json"));
}

}  // namespace
}  // namespace zorvic::client
