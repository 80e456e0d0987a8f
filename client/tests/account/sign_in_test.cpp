// Registration, log-in (with the earlier default address and its rebinding),
// unlock (after a lock and of a session reopened at start-up), log-out and the
// server's capabilities, through the in-process vault test server. Every key
// derivation here is the real Argon2id one.
#include "zorvic/client/account/sign_in.hpp"

#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/client/session/lock_rules.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/crypto/kdf.hpp"

namespace zorvic::client {
namespace {

using test::AccountWorld;
using test::kEmail;
using test::kPassphrase;
using testing::Fault;
using testing::run_async;

// Runs the account operations against a test server and checks two things: the result the caller
// gets, and the requests the server recorded, whose number, order, bodies and tokens show what the
// client really sent. Every test builds its own world, so stored accounts and counters do not
// carry over. Faults are injected after the setup and before the operation they are meant for.
// Where a test changes the session directly, it does so in an inner block, so that the session
// lock is released before the next operation needs it.
TEST(Register, CountsCharactersNotBytesAndSendsTheTokenExactlyAsTyped) {
  AccountWorld w;
  w.server.edit([](testing::VaultState& s) {
    s.capabilities.registration_token_required = true;
    // Two spaces in front, one inside and one behind: trimming or collapsing them would change the
    // token.
    s.registration_token = "  tok en ";
  });
  // Eleven two-byte characters are refused before anything is sent.
  auto short_one = run_async(register_account(
      w.state(), w.server.base_url(), kEmail,
      SecretString("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), std::nullopt));
  // The limit is 12 characters. Eleven of these take 22 bytes, so a check that counted bytes would
  // have let them through.
  EXPECT_EQ(short_one.error(),
            CommandError::with_code(ErrorCode::crypto, "invalid input: password must be at least 12 characters"));
  // The length is checked on the client, before even a health check goes out.
  EXPECT_TRUE(w.server.requests().empty());

  // Twelve of them (24 bytes) are enough; the token keeps its spaces.
  auto made = run_async(
      register_account(w.state(), w.server.base_url(), kEmail,
                       SecretString("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
                       SecretString("  tok en ")));
  ASSERT_TRUE(made.ok()) << made.error().message;
  // The closing brace in the pattern also pins the token as the last field of the body.
  EXPECT_NE(w.last_body("POST", "/api/register").find(R"("registration_token":"  tok en "})"), std::string::npos);
  EXPECT_EQ(made->email, kEmail);
  EXPECT_EQ(made->server_url, w.server.base_url());
  EXPECT_TRUE(made->password_login);
  auto info = session_info(w.state());
  // The result and the optional inside it are both checked first, because the next line unwraps
  // the two of them to reach the summary.
  ASSERT_TRUE(info.ok() && info->has_value());
  EXPECT_EQ(std::get<UserSummary>(**info), *made);
  EXPECT_FALSE(w.token().empty());
}

TEST(Register, ATokenOfWhiteSpaceIsLeftOutAndRefusalsMapByStatus) {
  AccountWorld w;
  // The choice is made before registering, so that the account_created event expected below may be
  // uploaded.
  ASSERT_TRUE(w.state().telemetry.set_choice(true).ok());
  // A space, an ideographic space (U+3000) and a tab: white space is meant in the Unicode sense,
  // not only the ASCII one.
  ASSERT_TRUE(run_async(register_account(w.state(), w.server.base_url(), kEmail, SecretString(kPassphrase),
                                         SecretString(" \u3000\t")))
                  .ok());
  // The field is absent altogether, not sent as an empty string.
  EXPECT_EQ(w.last_body("POST", "/api/register").find("registration_token"), std::string::npos);
  EXPECT_TRUE(w.uploaded(R"({"event":"account_created","method":"password"})"));

  // The same address again: the server's 409 is the standard conflict.
  auto taken =
      run_async(register_account(w.state(), w.server.base_url(), kEmail, SecretString(kPassphrase), std::nullopt));
  EXPECT_EQ(taken.error().code, ErrorCode::conflict);

  // Registration closed: 403 is "registration_refused" in the server's words.
  w.server.edit([](testing::VaultState& s) { s.capabilities.registration_closed = true; });
  // A new address, because kEmail is already registered and could be answered with the conflict
  // above instead.
  auto closed = run_async(
      register_account(w.state(), w.server.base_url(), "bo@example.com", SecretString(kPassphrase), std::nullopt));
  EXPECT_EQ(closed.error(), (CommandError{ErrorCode::registration_refused, "registration is closed on this server",
                                          std::nullopt, true}));
}

TEST(SignIn, EveryOperationRefusesAnotherServerBeforeSendingAnything) {
  AccountWorld w;
  // The message names the other server without a trailing slash, although the registration below
  // passes one: both spellings must give the same text.
  const std::string expected = "this app only signs in to " + w.server.base_url() + ", not https://elsewhere.example";
  auto reg = run_async(
      register_account(w.state(), "https://elsewhere.example/", kEmail, SecretString(kPassphrase), std::nullopt));
  auto in = run_async(login(w.state(), "https://elsewhere.example", kEmail, SecretString(kPassphrase)));
  auto caps = run_async(server_capabilities(w.state(), "https://elsewhere.example"));
  for (const CommandError& e : {reg.error(), in.error(), caps.error()})
    EXPECT_EQ(e, CommandError::with_code(ErrorCode::server_pinned, expected));
  // Not even a health check reaches the server this app does sign in to.
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(Login, SignsInAgainAndRefusesAWrongPassphraseWithoutRetrying) {
  AccountWorld w;
  w.register_account();
  test::run_void(logout(w.state()));
  ASSERT_FALSE(w.signed_in());

  auto wrong = w.login(kEmail, "not the passphrase at all");
  EXPECT_EQ(wrong.error(), CommandError::with_code(ErrorCode::bad_credentials,
                                                   "that email and password do not match an account here"));
  // Refused at the built-in default, the hash for the earlier default is tried too.
  auto logins = w.server.requests_to("POST", "/api/login");
  // An ASSERT, since the two entries are indexed next.
  ASSERT_EQ(logins.size(), 2u);
  // The hash sent for a passphrase depends on the server address it is made for, so the same wrong
  // passphrase gives two different bodies.
  EXPECT_NE(logins[0].body, logins[1].body);
  EXPECT_FALSE(w.signed_in());

  auto in = w.login();
  ASSERT_TRUE(in.ok()) << in.error().message;
  EXPECT_TRUE(w.unlocked());
  EXPECT_EQ(in->email, kEmail);
}

// An account whose stored hash was made for the earlier default address.
struct BoundEarlier : AccountWorld {
  // Registers in the normal way, signs out, then overwrites the stored hash with the one the same
  // passphrase gives for the earlier address. The result is an account that refuses the current
  // hash and accepts the earlier one.
  BoundEarlier() {
    register_account();
    test::run_void(logout(state()));
    // Derived from passphrase and email alone; the server address enters only in auth_hash, so one
    // master key yields both hashes.
    auto master = MasterKey::derive(kPassphrase, kEmail);
    const std::string earlier(master->auth_hash(test::kEarlierServer).view());
    server.edit([&](testing::VaultState& s) { s.account_by_email(kEmail)->auth_hash = earlier; });
    current = master->auth_hash(server.base_url()).view();
    // Done last, so that the counts in the tests begin with their own log-in and leave out the
    // setup.
    server.clear_requests();
  }
  // The hash for the address in use now, which the server should hold once the account has been
  // moved.
  std::string current;
};

TEST(Login, AnAccountBoundToTheEarlierDefaultSignsInAndIsMovedToTheCurrentOne) {
  BoundEarlier w;
  auto in = w.login();
  ASSERT_TRUE(in.ok()) << in.error().message;
  // The first log-in carries the current hash and is refused, the second carries the earlier one
  // and succeeds. Only then is the single move request sent.
  EXPECT_EQ(w.count("POST", "/api/login"), 2u);
  EXPECT_EQ(w.count("POST", "/api/account/server-address"), 1u);
  w.server.inspect([&](const testing::VaultState& s) { EXPECT_EQ(*s.account_by_email(kEmail)->auth_hash, w.current); });
}

TEST(Login, TheEarlierBindingsOutcomes) {
  struct Case {
    const char* name;
    testing::Route route;
    // Makes a new fault for the run of its case.
    std::function<Fault()> fault;
    std::optional<ErrorCode> error;  // none: signed in
    // How many log-in requests the server must have seen: 2 when the earlier hash was tried as
    // well, 1 when the first answer settled it.
    std::size_t logins;
  };
  // In the second case after(1) spares the first log-in, which gets its ordinary 401, and drops
  // the retry, so the answer is network and not bad_credentials. In the third, once() fails only
  // the first log-in with 429. A retry would have succeeded, so a count of 1 together with
  // throttled shows that none was made.
  const Case cases[] = {
      {"a failed move is only logged",
       {"POST", "/api/account/server-address"},
       [] { return Fault::error(500, "down"); },
       std::nullopt,
       2},
      {"the retry's network failure stands",
       {"POST", "/api/login"},
       [] { return Fault::drop_before_commit().after(1); },
       ErrorCode::network,
       2},
      {"a refusal other than 401 is not retried",
       {"POST", "/api/login"},
       [] { return Fault::error(429, "slow down").once(); },
       ErrorCode::throttled,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundEarlier w;
    // Injected after BoundEarlier has finished its own registration and log-out, so the fault
    // meets only the log-in under test.
    w.server.inject(c.route, c.fault());
    auto in = w.login();
    if (c.error) {
      ASSERT_FALSE(in.ok());
      EXPECT_EQ(in.error().code, *c.error);
      EXPECT_FALSE(w.signed_in());
    } else {
      EXPECT_TRUE(in.ok());
    }
    EXPECT_EQ(w.count("POST", "/api/login"), c.logins);  // a dropped request is never sent again
  }
}

TEST(Login, AKeyThatDoesNotOpenKeepsTheSessionThatWasThere) {
  AccountWorld w;
  w.register_account("bo@example.com");
  // Kept to tell afterwards whether the session is still bo's.
  const std::int64_t bo = w.user_id();
  // Ann's account on the server, with a sealed key her passphrase cannot open.
  auto master = MasterKey::derive(kPassphrase, kEmail);
  // The hash is the right one for the current address, so the server accepts the log-in and the
  // failure comes later, when the key is opened.
  w.server.add_user(kEmail, std::string(master->auth_hash(w.server.base_url()).view()));
  auto in = w.login();
  // The code is locked, not bad_credentials: the server agreed to the passphrase, and the vault
  // did not.
  EXPECT_EQ(in.error(), CommandError::with_code(ErrorCode::locked, "that password does not unlock this vault"));
  // The old session may be replaced only after the new key has opened. Replacing it sooner would
  // leave bo signed out by somebody else's failed log-in.
  EXPECT_EQ(w.user_id(), bo);
  EXPECT_TRUE(w.unlocked());
}

TEST(Unlock, AWrongPassphraseKeepsTheVaultLockedAndTheRightOneStartsAnEmptyKeyStore) {
  AccountWorld w;
  w.register_account();
  // Each opening of the vault counts, the making of the account too: the
  // shell replaces the page of a vault that opened and locked between two of
  // its looks.
  EXPECT_EQ(vaults_opened(w.state()), 1U);
  {
    // Puts a marker entry under id 7 into the open vault. If it is gone after the unlock, the
    // vault was made anew and not reused.
    auto s = w.state().session.lock();
    (*s)->vault->loaded_keys.emplace(7, LoadedKey{SecretKey(Key32()), 1});
  }
  // Unlocking an open vault replaces it.
  ASSERT_TRUE(run_async(unlock(w.state(), SecretString(kPassphrase))).ok());
  EXPECT_TRUE((*w.state().session.lock())->vault->loaded_keys.empty());
  // One opening for the registration and one for the unlock, although the vault was never locked
  // in between.
  EXPECT_EQ(vaults_opened(w.state()), 2U);

  w.lock();
  // Only a passphrase refused counts: the shell replaces the page it was
  // typed into on each one.
  EXPECT_EQ(unlocks_refused(w.state()), 0U);
  auto wrong = run_async(unlock(w.state(), SecretString("Correct horse battery")));
  EXPECT_EQ(wrong.error(), CommandError::with_code(ErrorCode::locked, "that passphrase does not unlock this vault"));
  EXPECT_FALSE(w.unlocked());
  EXPECT_EQ(unlocks_refused(w.state()), 1U);
  // A refused passphrase raises only the other counter. The full run is 1 at registration, 2 at
  // the unlock of the open vault, 3 at the right passphrase and 4 at the log-in.
  EXPECT_EQ(vaults_opened(w.state()), 2U);
  auto right = run_async(unlock(w.state(), SecretString(kPassphrase)));
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(right->email, kEmail);
  EXPECT_TRUE(w.unlocked());
  // A success does not reset the count of refusals.
  EXPECT_EQ(unlocks_refused(w.state()), 1U);
  EXPECT_EQ(vaults_opened(w.state()), 3U);
  // Signing in again opens it again.
  ASSERT_TRUE(w.login().ok());
  EXPECT_EQ(vaults_opened(w.state()), 4U);
}

TEST(Unlock, ASessionWithoutTokenOrSavedRecordCannotReachTheServer) {
  AccountWorld w;
  w.register_account();
  {
    // Takes away both the token and the open vault while the session itself stays signed in.
    auto s = w.state().session.lock();
    (*s)->api_client = (*s)->api_client.without_token();
    (*s)->vault.reset();
  }
  auto r = run_async(unlock(w.state(), SecretString(kPassphrase)));
  // The passphrase is right, so the answer must point to signing in again and not blame the
  // passphrase.
  EXPECT_EQ(r.error(), CommandError::with_code(ErrorCode::unauthorized,
                                               "this session can no longer reach the server; sign in again"));
  // With no session at all the answer is a different one: there is nobody to unlock.
  test::StateFixture empty;
  empty.start();
  EXPECT_EQ(run_async(unlock(*empty.state, SecretString(kPassphrase))).error(),
            CommandError::from_message("not logged in"));
}

TEST(Unlock, ARestoredSessionReopensItsSavedCredentials) {
  test::Restored r;
  ASSERT_TRUE(r.w.signed_in());
  // Restoring signs the person in but leaves the vault locked; the passphrase is still needed.
  ASSERT_FALSE(r.w.unlocked());
  auto wrong = run_async(unlock(r.w.state(), SecretString("not the passphrase")));
  // Longer than the refusal of a session signed in during this run: the check is against saved
  // credentials, which a passphrase change made elsewhere may have left behind.
  EXPECT_EQ(wrong.error().message,
            "that passphrase does not unlock this vault. If you changed it on another device, sign out here and "
            "sign in with the new one");
  EXPECT_EQ(unlocks_refused(r.w.state()), 1U);
  // A session restored locked at start-up has not opened yet.
  EXPECT_EQ(vaults_opened(r.w.state()), 0U);
  auto opened = run_async(unlock(r.w.state(), SecretString(kPassphrase)));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(unlocks_refused(r.w.state()), 1U);
  EXPECT_EQ(vaults_opened(r.w.state()), 1U);
  EXPECT_EQ(opened->google_email, std::optional<std::string>("ann@gmail.com"));
  // Unlocking brings back the saved token and does not obtain a new one.
  EXPECT_EQ(r.w.token(), r.token);
  // The next request of the vault carries the saved token.
  auto client = api(r.w.state());
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(run_async(client->me()).ok());
  // The latest request is the one just made through the client, whatever was sent before it.
  EXPECT_EQ(r.w.server.requests_to("GET", "/api/me").back().authorization(), "Bearer " + r.token);
}

TEST(Unlock, ASavedRecordThePassphraseDoesNotReopenIsARefusal) {
  test::Restored r;
  {
    // Flips one bit of the saved ciphertext, so the correct passphrase no longer decrypts the
    // record.
    auto s = r.w.state().session.lock();
    (*s)->saved_session->key_by_passphrase.ciphertext.at(0) ^= 1;
  }
  auto refused = run_async(unlock(r.w.state(), SecretString(kPassphrase)));
  // The wording differs from that for a wrong passphrase, since typing it again would not help
  // here; signing in again would.
  EXPECT_EQ(refused.error(),
            CommandError::with_code(ErrorCode::locked, "that passphrase does not reopen this session; sign in again"));
  EXPECT_FALSE(r.w.unlocked());
  // Counted as a refusal all the same, although the passphrase itself was the right one.
  EXPECT_EQ(unlocks_refused(r.w.state()), 1U);
}

TEST(Logout, EndsTheServerSessionOnlyWhenThereIsOneAndAlwaysSignsOut) {
  test::Restored r;
  test::run_void(logout(r.w.state()));  // never unlocked: nothing to end on the server
  EXPECT_TRUE(r.w.server.requests().empty());
  EXPECT_FALSE(r.w.signed_in());

  AccountWorld w;
  w.register_account();
  // Copied before the log-out, after which there is no session left to read it from.
  const std::string token = w.token();
  // The server fails the request, and the person must be signed out on this side regardless.
  w.server.inject({"POST", "/api/logout"}, Fault::error(500, "no"));
  test::run_void(logout(w.state()));
  EXPECT_FALSE(w.signed_in());
  EXPECT_EQ(w.server.requests_to("POST", "/api/logout").front().authorization(), "Bearer " + token);

  // Signed out already, a log-out still forgets a pending Google sign-in.
  auto fresh = ApiClient::create(w.server.base_url());
  *w.state().pending_google.lock() = std::make_shared<PendingGoogleSignIn>(
      PendingGoogleSignIn{PendingRegistration{*fresh, SecretString("ticket"), "g@gmail.com"}});
  test::run_void(logout(w.state()));
  // The slot itself remains; the pointer in it must be null.
  EXPECT_FALSE(*w.state().pending_google.lock());
}

TEST(Capabilities, BeforeSignInAfterAHealthCheckAndAfterWithTheSessionsToken) {
  AccountWorld w;
  // Switched on so that a true below must have come from the server's answer.
  w.server.edit([](testing::VaultState& s) { s.capabilities.google_sign_in = true; });
  // The trailing slash still names the same server and is not refused as another one.
  auto before = run_async(server_capabilities(w.state(), w.server.base_url() + "/"));
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(before->google_sign_in);
  auto seen = w.server.requests();
  // The health check comes first and the capabilities second, neither repeated; the ASSERT guards
  // the indexing below.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/health");
  EXPECT_EQ(seen[1].path, "/api/capabilities");
  EXPECT_FALSE(seen[1].authorization());

  w.register_account();
  w.lock();  // no open vault needed
  // Drops the requests of the registration, so that the single one expected below is the
  // capabilities request.
  w.server.clear_requests();
  auto after = run_async(capabilities(w.state(), w.server.base_url()));
  ASSERT_TRUE(after.ok());
  seen = w.server.requests();
  // One request instead of two: with a session there is no health check first.
  ASSERT_EQ(seen.size(), 1u);
  // Locking closes the vault but keeps the session's token, so the request can still carry it.
  EXPECT_EQ(seen[0].authorization(), "Bearer " + w.token());

  // A token the server no longer knows is "unauthorized".
  w.server.edit([](testing::VaultState& s) { s.tokens.clear(); });
  EXPECT_EQ(run_async(capabilities(w.state(), w.server.base_url())).error().code, ErrorCode::unauthorized);
}

}  // namespace
}  // namespace zorvic::client
