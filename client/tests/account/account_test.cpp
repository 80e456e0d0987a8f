// The signed-in account's own operations: proving the current passphrase,
// moving the address binding, reading the account again, signing out other
// devices (with each way DELETE /sessions can fail) and registering this
// device's credential for an enrolled account.
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "zorvic/client/account/account_refresh.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/devices.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic::client {
namespace {

using test::AccountWorld;
using test::kEmail;
using test::kPassphrase;
using testing::Fault;
using testing::run_async;

// The request log is cleared once the account exists, so the empty log at the end speaks for the
// proofs alone. The expected hash comes from deriving the master key again from passphrase and
// email, then hashing for the server's base URL.
TEST(CurrentPassphrase, ProvenOnTheDeviceWithTheHashForTheSessionsAddress) {
  AccountWorld w;
  w.register_account();
  w.server.clear_requests();
  auto verified = run_async(verify_current_passphrase(w.state(), SecretString(kPassphrase)));
  ASSERT_TRUE(verified.ok());
  auto master = MasterKey::derive(kPassphrase, kEmail);
  EXPECT_EQ(verified->auth_hash.view(), master->auth_hash(w.server.base_url()).view());
  EXPECT_EQ(verified->server_address, w.server.base_url());
  EXPECT_EQ(verified->user_id, w.user_id());
  EXPECT_EQ(verified->email, kEmail);
  EXPECT_TRUE(verified->password_login);
  EXPECT_TRUE(verified->master_key.key().equals(master->key()));

  // One letter's case, a leading space and a trailing space: each is refused, so the typed text
  // must not be trimmed or case-folded before the key is derived.
  for (const char* typed : {"Correct horse battery", " correct horse battery", "correct horse battery "}) {
    auto refused = run_async(verify_current_passphrase(w.state(), SecretString(typed)));
    EXPECT_EQ(refused.error(), CommandError::with_code(ErrorCode::locked, "that is not your current passphrase"));
  }
  // With the vault locked even the right passphrase fails, and with vault_locked, which callers
  // can tell apart from the locked code of a wrong passphrase.
  w.lock();
  EXPECT_EQ(run_async(verify_current_passphrase(w.state(), SecretString(kPassphrase))).error().code,
            ErrorCode::vault_locked);
  EXPECT_TRUE(w.server.requests().empty());
}

// Most inputs here break more than one rule, so the expected error also fixes the order of the
// checks.
TEST(ServerAddressChange, RefusalsBeforeAnythingIsSent) {
  AccountWorld w;
  w.register_account();
  w.server.clear_requests();
  EXPECT_EQ(
      run_async(change_server_address(w.state(), SecretString(kPassphrase), "https://elsewhere.example")).error().code,
      ErrorCode::server_pinned);
  // The address is the session's own, which would be refused as well; getting the passphrase
  // message shows that the passphrase is judged before the address is compared.
  EXPECT_EQ(
      run_async(change_server_address(w.state(), SecretString("wrong one here"), w.server.base_url())).error().message,
      "that is not your current passphrase");
  // The session's own address, written another way.
  const std::string same = "HTTP://127.0.0.1:" + std::to_string(w.server.port()) + "/";
  // Upper-case scheme and trailing slash still count as the same address, so the comparison works
  // on a normalised form and not on the typed text.
  EXPECT_EQ(run_async(change_server_address(w.state(), SecretString(kPassphrase), same)).error(),
            CommandError::with_code(ErrorCode::invalid, "this account already signs in at that address"));
  (*w.state().session.lock())->password_login = false;
  // The address is again the session's own, yet the Google message wins: password_login is looked
  // at before the addresses are compared.
  EXPECT_EQ(run_async(change_server_address(w.state(), SecretString(kPassphrase), w.server.base_url())).error(),
            CommandError::with_code(ErrorCode::invalid,
                                    "this account signs in with Google, so no passphrase is bound to this server's "
                                    "address"));
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(ServerAddressChange, MovesTheBindingToTheBuiltInDefault) {
  AccountWorld w;  // its built-in default: http://127.0.0.1:PORT
  // The account was made, and is signed in, at http://localhost:PORT.
  test::StateFixture there("http://localhost:" + std::to_string(w.server.port()));
  // This second client, whose default is the localhost spelling, registers the account; its live
  // session is then moved into w, which has the other default.
  there.start();
  ASSERT_TRUE(run_async(register_account(*there.state, "http://localhost:" + std::to_string(w.server.port()), kEmail,
                                         SecretString(kPassphrase), std::nullopt))
                  .ok());
  *w.state().session.lock() = std::move(*there.state->session.lock());

  auto moved = run_async(change_server_address(w.state(), SecretString(kPassphrase), w.server.base_url()));
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  // Moving the binding leaves the running session on the address it was opened with; the new
  // address comes into use at the next login.
  EXPECT_EQ((*w.state().session.lock())->api_client.base(), "http://localhost:" + std::to_string(w.server.port()));
  test::run_void(logout(w.state()));
  w.server.clear_requests();
  ASSERT_TRUE(w.login().ok());
  // Exactly one request rules out a login that got in by a further attempt after its first hash
  // was refused.
  EXPECT_EQ(w.count("POST", "/api/login"), 1u);  // the current address's hash is the bound one now
}

// Restored leaves a locked session on disk whose sealed credentials name a Google address the
// server doesn't know, so the first refresh has a difference to find. Unlocking comes first
// because the refreshed facts are sealed into the saved session.
TEST(RefreshAccount, TakesTheServersFactsAndResavesOnlyWhenTheyChanged) {
  test::Restored r;
  ASSERT_TRUE(run_async(unlock(r.w.state(), SecretString(kPassphrase))).ok());
  const auto saved = r.w.f.dir.path() / kSavedSessionFolder / kSavedSessionFile;
  // Read after the unlock, so a write made by unlocking can't be mistaken for one made by the
  // refresh.
  const std::string before = test::read_text(saved);

  // The saved credentials said "ann@gmail.com"; the server says nothing is linked.
  auto first = run_async(refresh_account(r.w.state()));
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->google_email, std::nullopt);
  const std::string resaved = test::read_text(saved);
  EXPECT_NE(resaved, before);
  auto second = run_async(refresh_account(r.w.state()));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(test::read_text(saved), resaved);  // unchanged facts write nothing

  // A 401 is handed to the caller as unauthorized, but the refresh itself neither locks the vault
  // nor drops the session.
  r.w.server.inject({"GET", "/api/me"}, Fault::error(401, "gone").once());
  EXPECT_EQ(run_async(refresh_account(r.w.state())).error().code, ErrorCode::unauthorized);
  EXPECT_TRUE(r.w.unlocked());
}

// The call ends this device's old token too, so the session has to take the replacement from the
// answer; otherwise this device would be signed out along with the others.
TEST(SignOutOtherDevices, TheNewTokenIsTakenAndTheOldOneEnds) {
  AccountWorld w;
  w.register_account();
  const std::string old = w.token();
  auto renewed = run_async(sign_out_other_devices(w.state()));
  ASSERT_TRUE(renewed.ok()) << renewed.error().message;
  EXPECT_NE(w.token(), old);
  w.server.inspect([&](const testing::VaultState& s) {
    EXPECT_FALSE(s.tokens.contains(old));
    EXPECT_TRUE(s.tokens.contains(w.token()));
  });
  // Asking for the client afresh and making a real request shows that the session's own client
  // carries the new token.
  auto client = api(w.state());
  EXPECT_TRUE(run_async(client->me()).ok());
}

// The dividing line is whether this device may keep its session. A 429 keeps it and can be tried
// again later; a lost answer, a 404 and a 409 all end it, with a message telling the person to
// sign in again.
TEST(SignOutOtherDevices, HowAFailedRequestLeavesThisDevice) {
  struct Case {
    const char* name;
    // A function and not a ready Fault, so each case builds its own when its request is set up.
    std::function<Fault()> fault;
    ErrorCode code;
    bool signed_in_after;
    // Compared with ends_with, so wording placed before this text is left open.
    std::string ending;
  };
  const Case cases[] = {
      {"throttled", [] { return Fault::error(429, "slow down").with_header("Retry-After", "30"); },
       ErrorCode::throttled, true, "slow down"},
      {"no answer", [] { return Fault::drop_before_commit(); }, ErrorCode::ambiguous, false,
       ". It is not clear whether your other devices were signed out, so this one has been signed out too. Sign in "
       "again and check."},
      {"not found", [] { return Fault::error(404, "no such thing"); }, ErrorCode::signed_out, false,
       "no such thing. Nothing was signed out. Sign in again."},
      {"conflict", [] { return Fault::error(409, "busy"); }, ErrorCode::signed_out, false,
       "busy. Nothing was signed out. Sign in again."},
  };
  // Every case gets its own world, since three of the four end the session. A pending Google
  // sign-in is planted to show that it shares the session's fate.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountWorld w;
    w.register_account();
    *w.state().pending_google.lock() = std::make_shared<PendingGoogleSignIn>(PendingGoogleSignIn{
        PendingRegistration{*ApiClient::create(w.server.base_url()), SecretString("t"), "x@gmail.com"}});
    w.server.inject({"DELETE", "/api/sessions"}, c.fault());
    auto r = run_async(sign_out_other_devices(w.state()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_TRUE(r.error().message.ends_with(c.ending)) << r.error().message;
    // The Retry-After header of 30 must arrive in the error as 30 seconds.
    if (c.code == ErrorCode::throttled) { EXPECT_EQ(r.error().retry_after_secs, std::optional<std::uint64_t>(30)); }
    EXPECT_EQ(w.signed_in(), c.signed_in_after);
    EXPECT_EQ(static_cast<bool>(*w.state().pending_google.lock()), c.signed_in_after);
    // One request per case: a failed sign-out is not repeated by the client, not even when the
    // answer was lost.
    EXPECT_EQ(w.count("DELETE", "/api/sessions"), 1u);
  }
}

// The gate holds the server's answer while another account takes over the session. The same 404
// ends the session in the table above; here it must not touch the newcomer.
TEST(SignOutOtherDevices, AFailureLeavesAnAccountThatSignedInMeanwhileAlone) {
  AccountWorld w;
  w.register_account();
  auto gate = std::make_shared<testing::Gate>();
  Fault held = Fault::error(404, "gone");
  held.gate = gate;
  w.server.inject({"DELETE", "/api/sessions"}, std::move(held));
  // Shared ownership keeps the promise alive until the completion callback has run, and lets the
  // callback be copied.
  auto promise = std::make_shared<std::promise<TaskResult<Result<UserSummary, CommandError>>>>();
  auto done = promise->get_future();
  testing::test_runtime().spawn(sign_out_other_devices(w.state()),
                                [promise](auto r) { promise->set_value(std::move(r)); });
  // The session may be swapped only after the request has reached the server; swapped earlier, the
  // operation could start under user 999 and the race would not be tested.
  ASSERT_TRUE(gate->wait_arrived());
  *w.state().session.lock() = test::StateFixture::unlocked_session(999, "bo@example.com", w.server.base_url());
  gate->release();
  auto r = done.get();
  // Two layers: the outer result says that the task ran to its end, the inner one holds the
  // operation's own error.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error(), CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
  EXPECT_EQ(w.user_id(), 999);
}

// An enrolled, restored session: what registering this device needs.
struct Enrolled : test::Restored {
  // The base constructor has already restarted the client and cleared the request log. EXPECT is
  // used because gtest's ASSERT macros return from the function, which a constructor doesn't
  // allow.
  Enrolled() { EXPECT_TRUE(run_async(unlock(w.state(), SecretString(kPassphrase))).ok()); }
  std::size_t devices() {
    std::size_t n = 0;
    w.server.inspect([&](const testing::VaultState& s) { n = s.devices.size(); });
    return n;
  }
};

// Nothing calls register_device at first: signing out the other devices registers this one as a
// follow-up step.
TEST(DeviceRegistration, AnEnrolledDeviceRegistersAfterSigningOutOtherDevices) {
  Enrolled e;
  ASSERT_TRUE(run_async(sign_out_other_devices(e.w.state())).ok());
  EXPECT_EQ(e.devices(), 1u);
  auto sent = e.w.server.requests_to("POST", "/api/devices");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"(,"replaces":null})"), std::string::npos);
  {
    // The guard lives in its own block so that the session is released before the next operation
    // needs it.
    auto s = e.w.state().session.lock();
    ASSERT_TRUE((*s)->device_credential.has_value());
    // 43 characters without "=" is what 32 bytes take in unpadded base64: 256 bits at 6 bits each,
    // rounded up.
    EXPECT_EQ((*s)->device_credential->secret.size(), 43u);
    EXPECT_EQ((*s)->device_credential->secret.view().find('='), std::string_view::npos);
    EXPECT_FALSE((*s)->device_id.has_value());
  }
  // A session holding a credential is not registered again; a kept device id
  // is what the next registration replaces.
  ASSERT_TRUE(run_async(register_device(e.w.state(), e.w.user_id())).ok());
  EXPECT_EQ(e.w.count("POST", "/api/devices"), 1u);
  {
    auto s = e.w.state().session.lock();
    (*s)->device_credential.reset();
    (*s)->device_id = 77;
  }
  // Clearing the credential makes the session eligible again, and the id 77 put in its place must
  // turn up in the request as the device to replace.
  ASSERT_TRUE(run_async(register_device(e.w.state(), e.w.user_id())).ok());
  EXPECT_NE(e.w.last_body("POST", "/api/devices").find(R"(,"replaces":77})"), std::string::npos);
}

// No account, another user's id, and the right id with an email differing in one capital: each is
// a mismatch. Skipping still returns success, so callers need not treat it as a failure.
TEST(DeviceRegistration, NothingIsSentWithoutAMatchingEnrollment) {
  for (const std::string& enrollment :
       {std::string(R"({"account":null})"), std::string(R"({"account":{"user_id":424242,"email":"ann@example.com"}})"),
        std::string(R"({"account":{"user_id":USER,"email":"Ann@example.com"}})")}) {
    SCOPED_TRACE(enrollment);
    Enrolled e;
    std::string text = enrollment;
    // The real user id is known only once the world exists, so the third case carries a
    // placeholder that is filled in here.
    if (auto at = text.find("USER"); at != std::string::npos) text.replace(at, 4, std::to_string(e.user_id));
    *e.w.state().enrollment.lock() = json::decode<Enrollment>(text)->account;
    ASSERT_TRUE(run_async(register_device(e.w.state(), e.w.user_id())).ok());
    EXPECT_EQ(e.w.count("POST", "/api/devices/challenge"), 0u);
  }
}

TEST(DeviceRegistration, ChallengesThatAreNotOurs) {
  Identity me = Identity::generate();
  // Seals a challenge of the chosen length to the chosen key, so size and recipient can be wrong
  // independently of each other.
  auto box = [&](const PublicKey& to, std::size_t bytes) {
    std::vector<std::uint8_t> plain(bytes, 5);
    return *identity::seal_to(to, plain, purpose::device_challenge());
  };
  auto proof = answer_challenge(me, box(me.public_key(), 32));
  ASSERT_TRUE(proof.ok());
  // The proof is the opened challenge as text: 32 bytes of value 5 in unpadded base64, 43
  // characters.
  EXPECT_EQ(proof->view(), "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU");
  for (std::size_t size : {31u, 33u})
    EXPECT_EQ(answer_challenge(me, box(me.public_key(), size)).error(),
              CommandError::with_code(ErrorCode::untrusted_key, "the server sent a challenge of the wrong size"));
  // The size is right but the box is sealed to a stranger's key, so it fails at opening, and the
  // decryption error is appended to the message.
  EXPECT_EQ(answer_challenge(me, box(Identity::generate().public_key(), 32)).error(),
            CommandError::with_code(ErrorCode::untrusted_key,
                                    "the server sent a challenge that is not ours: decryption failed: wrong key or "
                                    "tampered data"));
}

TEST(DeviceRegistration, AFailureIsOnlyLoggedAndTheCommandStillSucceeds) {
  Enrolled e;
  e.w.server.inject({"POST", "/api/devices/challenge"}, Fault::error(500, "broken"));
  auto r = run_async(sign_out_other_devices(e.w.state()));
  ASSERT_TRUE(r.ok());
  // No device on the server and no credential in the session: the two sides agree, and a later
  // registration is not skipped.
  EXPECT_EQ(e.devices(), 0u);
  EXPECT_FALSE((*e.w.state().session.lock())->device_credential.has_value());
}

}  // namespace
}  // namespace zorvic::client
