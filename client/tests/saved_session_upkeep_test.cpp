/*
 * Exercises the rules for a session kept on disk for a restart: which records are refused, kept or
 * reopened, and when the file is written again. The tests start from a sealed record for user 42
 * with fixed keys and change just what they are about. The decision tests work on values in
 * memory, while the upkeep tests look at the file itself, either by loading it back or by checking
 * whether it exists. A load gives a result around an optional, so both have to be checked before
 * the record is used.
 */
#include <gtest/gtest.h>

#include "app_state_fixture.hpp"
#include "saved_session_fixture.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/log.hpp"

namespace zorvic::client {
namespace {

using test::key_filled;
using test::sealed_record;
using test::StateFixture;

// The enrollment that fits the base record. It is an optional because decide_reopen takes one, and
// a case resets it to stand for an account without biometric unlock.
std::optional<EnrolledAccount> ann() { return EnrolledAccount{42, "ann@example.com"}; }

TEST(ReopenRuleTest, RefusesKeepsOrReopensLocked) {
  SavedSession base = sealed_record(42, key_filled(1), key_filled(2), Credentials{SecretString("t"), true, {}});
  struct Case {
    const char* name;
    // Gets both sides of the comparison, so that a case can alter the record or the enrollment.
    std::function<void(SavedSession&, std::optional<EnrolledAccount>&)> change;
    std::optional<std::string> refusal;  // none: kept or reopened
  };
  const Case cases[] = {
      {"format 1", [](SavedSession& s, auto&) { s.format = 1; }, "it is in another format"},
      {"format 3", [](SavedSession& s, auto&) { s.format = 3; }, "it is in another format"},
      {"no enrollment", [](SavedSession&, auto& e) { e.reset(); }, "biometric unlock is not on for its account"},
      {"other user", [](SavedSession&, auto& e) { e->user_id = 7; }, "biometric unlock is not on for its account"},
      {"enrolled with capitals", [](SavedSession&, auto& e) { e->email = "Ann@example.com"; },
       "biometric unlock is not on for its account"},
      {"saved with capitals and spaces", [](SavedSession& s, auto&) { s.email = "  ANN@Example.COM\t"; }, std::nullopt},
      {"another server", [](SavedSession& s, auto&) { s.server_url = "https://other.example.com"; },
       "this build does not sign in to its server"},
      {"another server, signed out",
       [](SavedSession& s, auto&) {
         // Being signed out alone leads to a keep, as the end of this test shows. With a foreign
         // address as well, the refusal has to win, so the address counts for signed-out records
         // too.
         s.server_url = "https://other.example.com";
         s.signed_in = false;
       },
       "this build does not sign in to its server"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, so that one change cannot leak into the next.
    SavedSession record = base;
    auto enrolled = ann();
    c.change(record, enrolled);
    auto d = decide_reopen(record, enrolled, test::kDefaultServer);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<RefuseSavedSession>(d)) << c.name;
      EXPECT_EQ(std::get<RefuseSavedSession>(d).reason, *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<ReopenSession>(d)) << c.name;
    }
  }
  // A signed-out record that passes the checks is neither refused nor opened. It may still hold a
  // device id, which is what sign-out leaves such a record for.
  SavedSession signed_out = base;
  signed_out.signed_in = false;
  EXPECT_TRUE(std::holds_alternative<KeepSavedSession>(decide_reopen(signed_out, ann(), test::kDefaultServer)));
}

TEST(ReopenRuleTest, AReopenedSessionIsLockedAndTalksToTheCheckedAddress) {
  SavedSession record = sealed_record(42, key_filled(1), key_filled(2), Credentials{SecretString("t"), true, {}});
  record.server_url = " HTTPS://Vault.Example.com:443/ ";
  record.device_id = 5;
  auto d = decide_reopen(record, ann(), test::kDefaultServer);
  ASSERT_TRUE(std::holds_alternative<ReopenSession>(d));
  const Session& s = std::get<ReopenSession>(d).session;
  EXPECT_EQ(s.api_client.base(), "https://vault.example.com");
  // The token is still sealed inside the record, so a reopened session cannot make signed-in
  // requests until it is unlocked.
  EXPECT_FALSE(s.api_client.has_token());
  EXPECT_FALSE(s.vault);
  EXPECT_FALSE(s.fingerprint);
  // The record's device id 5 is not copied to the session; it stays reachable through
  // s.saved_session.
  EXPECT_FALSE(s.device_id);
  EXPECT_EQ(s.user_id, 42);
  EXPECT_EQ(s.email, record.email);
  // The device pair and the record go along because later resaving depends on them:
  // resave_credentials does nothing for a session without the pair.
  EXPECT_EQ(s.device_sealed, record.device);
  EXPECT_EQ(s.saved_session, record);
  EXPECT_TRUE(s.password_login);
}

TEST(SavedSessionUpkeepTest, AFailedSaveIsLoggedAndTheFileDeleted) {
  test::TempDir dir;
  // The name is valid, but its temporary (21 characters longer) is not.
  const auto path = dir / (std::string(240, 's') + ".json");
  // The name has 245 characters, which fits the common limit of 255, while the temporary's 266 do
  // not, so this write works and the save fails. Without an old file in place, the check that it
  // is gone would prove nothing.
  test::write_text(path, "old");
  SavedSession record = sealed_record(42, key_filled(1), key_filled(2), Credentials{SecretString("t"), true, {}});
  log::ScopedCapture logs;
  save_session_for_restart(path, record, std::chrono::system_clock::now());
  EXPECT_EQ(logs.with_message("could not save the session for biometric unlock after a restart").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SavedSessionUpkeepTest, SaveCreatesTheFolder) {
  StateFixture f;
  f.start();
  SavedSession record = sealed_record(42, key_filled(1), key_filled(2), Credentials{SecretString("t"), true, {}});
  save_session_for_restart(*f.state, record);
  auto back = load_saved_session(f.state->saved_session_path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, record);
  // Readable and writable by the owner alone, since the file carries sealed credentials.
  EXPECT_EQ(test::mode_of(f.state->saved_session_path), 0600u);
}

TEST(SavedSessionUpkeepTest, CredentialsAreResealedOnlyForASessionThatHoldsTheDevicePair) {
  StateFixture f;
  f.start();
  const Key32 wrap = key_filled(1), session_key = key_filled(2);
  SavedSession record = sealed_record(42, wrap, session_key, Credentials{SecretString("old"), true, {}});
  Session s = StateFixture::unlocked_session(42);
  s.api_client = ApiClient::with_token(s.api_client, "new-token");
  s.google_email = "ann@gmail.com";
  s.saved_session = record;
  // Everything but the device pair is now in place, so the first call below can only be held back
  // by the missing pair.
  s.credentials_key = session_key;

  resave_credentials(*f.state, s);  // no device pair: nothing happens
  EXPECT_FALSE(std::filesystem::exists(f.state->saved_session_path));

  s.device_sealed = record.device;
  resave_credentials(*f.state, s);
  auto saved = load_saved_session(f.state->saved_session_path);
  ASSERT_TRUE(saved && *saved);
  // Opens the credentials with the original wrapping key and the record's passphrase entry. This
  // works only if resaving sealed them under the same session key, so that the existing wrapping
  // still leads to them.
  auto creds =
      saved_session::open_credentials(**saved, wrap, (*saved)->key_by_passphrase, purpose::saved_session_key(0));
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->first.token.view(), "new-token");
  EXPECT_EQ(creds->first.google_email, "ann@gmail.com");
  // The copy in memory must follow the file, or the next resave would start from outdated
  // credentials.
  EXPECT_EQ(s.saved_session->credentials, (*saved)->credentials);
}

TEST(SavedSessionUpkeepTest, DeviceCredentialResealingNeedsItsKey) {
  StateFixture f;
  f.start();
  SavedSession record = sealed_record(42, key_filled(1), key_filled(2), Credentials{SecretString("t"), true, {}});
  Session s = StateFixture::unlocked_session(42);
  s.saved_session = record;
  s.device_sealed = record.device;
  s.device_credential = DeviceCredential{8, SecretString("x")};
  // The credential, the record and the device pair are there but the key to seal with is not, so
  // nothing may be written.
  resave_device_credential(*f.state, s);
  EXPECT_FALSE(std::filesystem::exists(f.state->saved_session_path));

  s.device_credential_key = key_filled(3);
  resave_device_credential(*f.state, s);
  auto saved = load_saved_session(f.state->saved_session_path);
  ASSERT_TRUE(saved && *saved);
  // The id comes from the credential, so the record names the same device as the secret sealed
  // beside it.
  EXPECT_EQ((*saved)->device_id, 8);
  EXPECT_TRUE((*saved)->device_credential);
}

}  // namespace
}  // namespace zorvic::client
