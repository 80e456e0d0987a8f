/*
 * Checks how a session is installed, guarded, locked and ended, and what happens to its saved
 * record on disk at each of these steps. The tests drive a StateFixture: they start it, sign in,
 * then move its clock or poison a lock to reach the refusals. Session state sits behind a lock, so
 * a test that holds the guard must let it go before it calls code that takes the same lock. The
 * last group covers the server address rules, from normalising an address to refusing sign-in
 * anywhere but the built-in server.
 */
#include <gtest/gtest.h>

#include "app_state_fixture.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/log.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Builds a record that can be stored and loaded but not opened, since one filler value serves for
// all its sealed fields. It suits tests about ids and presence, not about decryption.
SavedSession saved_record(std::int64_t user_id, std::optional<std::int64_t> device_id) {
  SavedSession s;
  s.user_id = user_id;
  s.email = "ann@example.com";
  s.server_url = test::kDefaultServer;
  s.device_id = device_id;
  s.encrypted_private_key = Sealed{1, std::vector<std::uint8_t>(12, 1), {1, 2}};
  s.device = DeviceSealed{s.encrypted_private_key, s.encrypted_private_key};
  s.key_by_device = s.key_by_passphrase = s.credentials = s.device_only_key = s.encrypted_private_key;
  return s;
}

// Creates the folder first, as a fresh state may not have one. The assertion ends only this
// helper: a failed write marks the test as failed but does not stop it.
void write_saved(const AppState& state, const SavedSession& record) {
  std::filesystem::create_directories(state.saved_session_path.parent_path());
  ASSERT_TRUE(save_saved_session(state.saved_session_path, record));
}

TEST(GuardedStepTest, RefusesInOrderAndStampsOnlyAfterTheKeysWereThere) {
  StateFixture f;
  f.start();
  // Returns a plain value; with_unlocked_vault wraps it in a result.
  auto work = [](Session& s, UnlockedVault&) { return s.email; };

  auto out = with_unlocked_vault(*f.state, work);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), CommandError::from_message("not logged in"));

  f.sign_in();
  // One second short of the 900-second limit, so the vault is still open.
  f.clock->advance(899s);
  auto ok = with_unlocked_vault(*f.state, work);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "ann@example.com");
  EXPECT_EQ(*f.state->last_activity.lock(), f.clock->stamp());  // stamped after the work

  // The count restarted with the stamp above, so exactly 900 seconds have passed: reaching the
  // limit is enough to lock.
  f.clock->advance(900s);  // idle: the step locks before anything else
  bool ran = false;
  auto locked = with_unlocked_vault(*f.state, [&](Session&, UnlockedVault&) { ran = true; });
  ASSERT_FALSE(locked);
  EXPECT_FALSE(ran);
  EXPECT_EQ(locked.error().code, ErrorCode::vault_locked);
  EXPECT_EQ(locked.error().message, "the vault is locked; enter your passphrase to open it");
  EXPECT_NE(*f.state->last_activity.lock(), f.clock->stamp());  // a refusal does not stamp

  // The vault is already locked here, yet the answer names the poisoned lock, so that check comes
  // before the one for the keys.
  test::poison(f.state->session);
  auto poisoned = with_unlocked_vault(*f.state, work);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), CommandError::from_message("session lock poisoned"));
}

TEST(GuardedStepTest, PassesTheWorksOwnFailureOn) {
  StateFixture f;
  f.start();
  f.sign_in();
  // Work that can fail returns a result itself. It is passed on as it is, not wrapped a second
  // time, so the caller sees not_found as the step's own error.
  auto r = with_unlocked_vault(*f.state, [](Session&, UnlockedVault&) -> Result<int, CommandError> {
    return Err(CommandError::with_code(ErrorCode::not_found, "no such secret"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::not_found);
}

TEST(SessionTest, LockKeepsTheAccountNamedAndInfoNeverStamps) {
  StateFixture f;
  f.start();
  // Signed out, lock refuses, while session_info below succeeds with an empty optional: asking
  // about the session is not an error.
  EXPECT_EQ(lock(*f.state).error().message, "not logged in");
  auto none = session_info(*f.state);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  f.sign_in();
  auto open = session_info(*f.state);
  ASSERT_TRUE(open && *open);
  // The answer is a variant: UserSummary while the vault is open, LockedInfo once it is locked.
  // The pointer leads into open, which therefore has to outlive its uses below.
  const auto* summary = std::get_if<UserSummary>(&**open);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->server_url, test::kDefaultServer);
  EXPECT_EQ(summary->fingerprint.size(), 29u);

  ASSERT_TRUE(lock(*f.state));
  ASSERT_TRUE(lock(*f.state));  // already locked: still success
  auto locked = session_info(*f.state);
  ASSERT_TRUE(locked && *locked);
  // The fingerprint outlives the keys, so a locked session can still show which account it belongs
  // to.
  EXPECT_EQ(std::get<LockedInfo>(**locked), (LockedInfo{"ann@example.com", summary->fingerprint}));

  f.sign_in();
  const ClockStamp before = *f.state->last_activity.lock();
  // The poll after 600 seconds must not stamp. If it did, only 300 seconds would have passed at
  // the second poll and the vault would still be open.
  f.clock->advance(600s);
  ASSERT_TRUE(session_info(*f.state));
  f.clock->advance(300s);  // 900 s since the last real activity, polls in between
  auto idle = session_info(*f.state);
  ASSERT_TRUE(idle && *idle);
  EXPECT_TRUE(std::holds_alternative<LockedInfo>(**idle));
  EXPECT_EQ(*f.state->last_activity.lock(), before);
}

// The caller gets the error, but the keys are dropped all the same; a lock request must not leave
// the vault open because another thread failed.
TEST(SessionTest, LockOnAPoisonedSessionLockStillDropsTheKeys) {
  StateFixture f;
  f.start();
  f.sign_in();
  test::poison(f.state->session);
  auto r = lock(*f.state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_message("session lock poisoned"));
  // Locking a poisoned lock still gives access to the data, which is how the test can look at what
  // is left.
  auto guard = f.state->session.lock();
  ASSERT_TRUE(guard->has_value());
  EXPECT_FALSE((*guard)->vault);
  EXPECT_EQ((*guard)->email, "ann@example.com");  // the account stays named
}

// The installed user is 42. A saved record of user 42 hands over device id 9, and one of user 7
// hands over nothing, even though 7 was the user signed in before.
TEST(SessionTest, InstallReplacesTheSessionAndCarriesTheDeviceIdOfTheSameUser) {
  struct Case {
    std::int64_t saved_user;
    std::optional<std::int64_t> expected_device;
  };
  for (const Case c : {Case{42, 9}, Case{7, std::nullopt}}) {
    StateFixture f;
    f.start();
    f.sign_in(7);
    write_saved(*f.state, saved_record(c.saved_user, 9));
    auto api = ApiClient::create(test::kDefaultServer);
    ASSERT_TRUE(api);
    Identity id = Identity::generate();
    AccountFacts facts{"bob@example.com", Sealed{}, "bob@gmail.com", 42, false};
    // Sets the installation apart from the earlier sign-in, so the stamp checked at the end must
    // be a new one.
    f.clock->advance(5s);
    auto summary = install_session(*f.state, ApiClient::with_token(*api, "t0k"), facts, id, Key32());
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, (UserSummary{"bob@example.com", test::kDefaultServer, id.public_key().fingerprint(), false,
                                     "bob@gmail.com"}));
    // Taken only after install_session has returned, because installing needs this lock itself.
    auto s = f.state->session.lock();
    ASSERT_TRUE(s->has_value());
    EXPECT_EQ((*s)->user_id, 42);
    EXPECT_EQ((*s)->device_id, c.expected_device);
    EXPECT_TRUE((*s)->vault.has_value());
    // The file goes in both cases: its device id has been carried over, or it belongs to another
    // user.
    EXPECT_FALSE(std::filesystem::exists(f.state->saved_session_path));
    EXPECT_EQ(*f.state->last_activity.lock(), f.clock->stamp());
  }
}

TEST(SessionTest, InstallGoesOnWhenTheSavedSessionCannotBeRead) {
  StateFixture f;
  f.start();
  std::filesystem::create_directories(f.state->saved_session_path.parent_path());
  // Not valid JSON, so loading fails with an error, which is different from finding no file.
  test::write_text(f.state->saved_session_path, "{broken");
  log::ScopedCapture logs;
  auto api = ApiClient::create(test::kDefaultServer);
  auto summary = install_session(*f.state, *api, AccountFacts{"a@b", Sealed{}, std::nullopt, 42, true},
                                 Identity::generate(), Key32());
  // The device id is only a convenience for the new session, so an unreadable record costs a log
  // line and not the sign-in.
  ASSERT_TRUE(summary);
  EXPECT_EQ(logs.with_message("could not read the saved session for its device id").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.state->saved_session_path));
}

TEST(SessionTest, SignOutKeepsOnlyARecordThatHoldsADeviceId) {
  for (const bool with_device : {true, false}) {
    StateFixture f;
    f.start();
    f.sign_in();
    // The two records differ only in the device id, so it alone decides whether the file stays.
    write_saved(*f.state, saved_record(42, with_device ? std::optional<std::int64_t>(9) : std::nullopt));
    clear_local_session(*f.state);
    EXPECT_FALSE(f.signed_in());
    auto saved = load_saved_session(f.state->saved_session_path);
    // A missing file loads as success with an empty optional, so this holds in both cases and the
    // optional tells them apart.
    ASSERT_TRUE(saved);
    if (with_device) {
      ASSERT_TRUE(*saved);
      // The kept record is marked signed out, which makes decide_reopen keep it instead of opening
      // a session from it.
      EXPECT_FALSE((*saved)->signed_in);
      EXPECT_EQ((*saved)->device_id, 9);
    } else {
      EXPECT_FALSE(*saved);
      EXPECT_FALSE(std::filesystem::exists(f.state->saved_session_path));
    }
  }
}

TEST(SessionTest, SignOutHappensEvenOnAPoisonedLock) {
  StateFixture f;
  f.start();
  f.sign_in();
  // Signing out has no way to report an error to its caller, so the poisoned lock shows up only in
  // the log.
  test::poison(f.state->session);
  log::ScopedCapture logs;
  clear_local_session(*f.state);
  EXPECT_FALSE(f.signed_in());
  EXPECT_EQ(logs.with_message("session lock poisoned while clearing the session").size(), 1u);
}

TEST(SessionTest, DisarmForgetsTheDeviceArrangementOfThatUserOnly) {
  StateFixture f;
  f.start();
  f.sign_in(42);
  {
    // The guard lives only in this block, because disarm has to take the same lock to change the
    // session.
    auto s = f.state->session.lock();
    (*s)->device_credential = DeviceCredential{77, SecretString("device secret")};
    (*s)->device_sealed = saved_record(42, 1).device;
    (*s)->saved_session = saved_record(42, 1);
    (*s)->credentials_key = Key32();
  }
  write_saved(*f.state, saved_record(42, 1));

  ASSERT_TRUE(disarm(*f.state, 7));  // another user: nothing changes
  EXPECT_TRUE(std::filesystem::exists(f.state->saved_session_path));
  EXPECT_TRUE((*f.state->session.lock())->device_credential.has_value());

  ASSERT_TRUE(disarm(*f.state, 42));
  auto s = f.state->session.lock();
  // The id is taken from the credential, 77, before that is dropped, and not from the saved
  // record, which says 1.
  EXPECT_EQ((*s)->device_id, 77);
  EXPECT_FALSE((*s)->device_credential);
  EXPECT_FALSE((*s)->device_sealed);
  EXPECT_FALSE((*s)->saved_session);
  EXPECT_FALSE((*s)->credentials_key);
  EXPECT_TRUE((*s)->vault.has_value());  // the lock state stays as it was
  // The record goes although it holds a device id, unlike at sign-out; the session now carries the
  // id itself.
  EXPECT_FALSE(std::filesystem::exists(f.state->saved_session_path));
}

TEST(SessionTest, StartupWarningsAreHandedOutOnce) {
  StateFixture f;
  // Must be written before start, which reads the settings. The broken JSON is what produces the
  // single warning.
  test::write_text(f.dir / "settings.json", "{");
  f.start();
  auto first = startup_warnings(*f.state);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  // The first call emptied the list, so a second one succeeds with nothing in it.
  EXPECT_TRUE(startup_warnings(*f.state)->empty());
  test::poison(f.state->warnings);
  EXPECT_EQ(startup_warnings(*f.state).error().message, "warnings lock poisoned");
  // Warnings and enrollment have locks of their own, and each error names the one that failed.
  test::poison(f.state->enrollment);
  EXPECT_EQ(read_enrollment(*f.state).error().message, "biometric unlock setting lock poisoned");
}

TEST(AddressTest, StrandedAddress) {
  StateFixture f;
  f.start();
  // The first of each pair goes in and the second is expected back. Blank input and addresses that
  // normalise to the built-in server give nothing. Text that is no usable address comes back
  // trimmed rather than being dropped, so it can still be shown.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"not a url", "not a url"},
      {"  https://VAULT.example.com/  ", std::nullopt},
      {"https://vault.example.com:443", std::nullopt},
      {"https://old.example.com", std::nullopt},
      {" https://other.example.com/ ", "https://other.example.com/"},  // trimmed, not normalised
      {"ftp://vault.example.com", "ftp://vault.example.com"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stranded_address(*f.state, in), out) << in.value_or("(none)");
}

TEST(AddressTest, NormalizeServerUrl) {
  const std::string http_refused =
      "http:// is only allowed for localhost; use https:// for a remote server so your login credential is not "
      "sent in the clear";
  struct Case {
    const char* in;
    // None means the address is refused; only then are code and message compared.
    std::optional<const char*> out;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {" https://Vault.Example.com/ ", "https://vault.example.com", {}, {}},
      {"http://LOCALHOST:8080", "http://localhost:8080", {}, {}},
      {"http://127.0.0.2", "http://127.0.0.2", {}, {}},
      {"http://[::1]:3000/", "http://[::1]:3000", {}, {}},
      {"http://192.168.1.2", std::nullopt, ErrorCode::error, http_refused},
      {"http://localhost.example.com", std::nullopt, ErrorCode::error, http_refused},
      {"ftp://vault.example.com", std::nullopt, ErrorCode::crypto,
       "invalid input: invalid server address: use http:// or https://"},
  };
  for (const auto& c : cases) {
    auto r = normalize_server_url(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().code, c.code) << c.in;
      EXPECT_EQ(r.error().message, c.message) << c.in;
    }
  }
}

TEST(AddressTest, SignInOnlyToTheBuiltInServer) {
  // The address is normalised before the comparison, so capitals and a final slash do not count as
  // another server, and the caller gets the normalised form back.
  EXPECT_EQ(*sign_in_address(test::kDefaultServer, "https://VAULT.example.com/"), "https://vault.example.com");
  auto other = sign_in_address(test::kDefaultServer, "https://other.example.com");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, ErrorCode::server_pinned);
  EXPECT_EQ(other.error().message,
            "this app only signs in to https://vault.example.com, not https://other.example.com");
}

}  // namespace
}  // namespace zorvic::client
