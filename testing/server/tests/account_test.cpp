// Accounts, sessions and tokens, passphrase and address changes, devices,
// capabilities, health and usage reports.
#include <set>

#include "support.hpp"
#include "zorvic/api/signin.hpp"

namespace zorvic::testing::test {
namespace {

// Reads the hash at the time of the call, so a test that assigns a new `ann.hash` gets a login
// with the new one. The result is a separate value that a test may alter.
api::LoginRequest login_of(const Registered& r) {
  api::LoginRequest l;
  l.email = r.email;
  l.auth_hash = SecretString(r.hash);
  return l;
}

// GoogleTest makes a new fixture object for each test, so the store starts afresh and edits to it
// never reach another test.
class AccountTest : public ::testing::Test {
 protected:
  VaultServer server;
  // Must stay declared after `server`: members are built in order, and this one is built from it.
  Peer peer{server};
};

TEST_F(AccountTest, RegisteredAccountLogsInOnlyWithItsExactHash) {
  Registered ann = register_account(peer, "Ann@example.com");
  Answer me = peer.call("GET", "/api/me", std::nullopt, ann.token);
  ASSERT_EQ(me.status, 200);
  auto profile = me.as<api::UserProfile>();
  EXPECT_EQ(profile.email, "Ann@example.com");
  EXPECT_EQ(profile.public_key, ann.identity->public_key());
  EXPECT_TRUE(profile.password_login);
  EXPECT_FALSE(profile.google_email);

  // The address is found without regard to case; the hash must be exact.
  auto login = login_of(ann);
  login.email = "ann@EXAMPLE.com";
  Answer ok = peer.send("POST", "/api/login", login);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.as<api::SessionResponse>().user.id, ann.id);

  // A random hash has the right form, so the 401 comes from the mismatch; a malformed hash would
  // be a client fault instead.
  login.auth_hash = SecretString(random_hash());
  Answer wrong = peer.send("POST", "/api/login", login);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_FALSE(wrong.error().empty());
}

TEST_F(AccountTest, RegistrationRefusals) {
  register_account(peer, "ann@example.com");
  // One identity serves all the attempts below, so they differ only in address, hash and token.
  auto id = Identity::generate();
  // The same address in other capitals is the same account.
  EXPECT_EQ(peer.send("POST", "/api/register", registration("ANN@example.com", id, random_hash())).status, 409);

  // The flag and the token are set straight in the store and hold for the next request. Ann was
  // registered before, without a token.
  server.edit([](VaultState& s) {
    s.capabilities.registration_token_required = true;
    s.registration_token = "let-me-in";
  });
  EXPECT_EQ(peer.send("POST", "/api/register", registration("bob@example.com", id, random_hash())).status, 403);
  // The leading space shows that the token must match exactly and is not trimmed.
  EXPECT_EQ(peer.send("POST", "/api/register", registration("bob@example.com", id, random_hash(), " let-me-in")).status,
            403);
  // Also proves that the two refusals above left no account behind: otherwise this address would
  // be taken and the answer 409.
  EXPECT_EQ(peer.send("POST", "/api/register", registration("bob@example.com", id, random_hash(), "let-me-in")).status,
            200);

  server.edit([](VaultState& s) { s.capabilities.registration_closed = true; });
  // The right token is sent, so only the closing can be the cause: a token does not open a closed
  // server.
  Answer closed = peer.send("POST", "/api/register", registration("cy@example.com", id, random_hash(), "let-me-in"));
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.error(), "registration is closed on this server");

  // A hash that is not 32 bytes of base64 is a client fault, refused loudly.
  server.edit([](VaultState& s) { s.capabilities.registration_closed = false; });
  // Registration is open again and the token is right, which leaves the hash as the only thing to
  // refuse.
  EXPECT_EQ(peer.send("POST", "/api/register", registration("dee@example.com", id, "c2hvcnQ=", "let-me-in")).status,
            400);
}

// Every endpoint that needs a session refuses a request without a token and
// one with a token that names no session, before it looks at anything else.
TEST_F(AccountTest, EndpointsNeedALiveToken) {
  Registered ann = register_account(peer, "ann@example.com");
  // Each entry is really run once with a live token, so order matters. A new endpoint belongs
  // above the last two, which end the token the loop is using.
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"GET", "/api/me"},
      {"POST", "/api/password"},
      {"POST", "/api/account/server-address"},
      {"POST", "/api/devices/challenge"},
      {"POST", "/api/devices"},
      {"POST", "/api/oauth/link"},
      {"POST", "/api/oauth/unlink"},
      {"GET", "/api/users/lookup?email=ann%40example.com&fingerprint=x"},
      {"GET", "/api/projects"},
      {"POST", "/api/projects"},
      {"PUT", "/api/projects/1"},
      {"DELETE", "/api/projects/1"},
      {"PUT", "/api/projects/1/icon"},
      {"DELETE", "/api/projects/1/icon"},
      {"POST", "/api/project-icons"},
      {"GET", "/api/secrets"},
      {"GET", "/api/secrets/keys"},
      {"POST", "/api/secrets"},
      {"GET", "/api/secrets/1"},
      {"PUT", "/api/secrets/1"},
      {"DELETE", "/api/secrets/1"},
      {"PUT", "/api/secrets/1/project"},
      {"GET", "/api/secrets/1/access"},
      {"POST", "/api/secrets/1/access/2/project"},
      {"POST", "/api/secrets/1/access/2/revoke"},
      {"POST", "/api/secrets/1/invites"},
      {"DELETE", "/api/secrets/1/invites/2"},
      {"GET", "/api/invites"},
      {"POST", "/api/invites/1/accept"},
      {"POST", "/api/invites/1/decline"},
      // Last: these end the token they carry.
      {"DELETE", "/api/sessions"},
      {"POST", "/api/logout"},
  };
  // A copy that the loop can replace, because one of the calls ends the token it was made with.
  std::string token = ann.token;
  for (const auto& [method, path] : endpoints) {
    EXPECT_EQ(peer.call(method, path).status, 401) << method << " " << path << " without a token";
    EXPECT_EQ(peer.call(method, path, std::nullopt, "not-a-token").status, 401) << method << " " << path;
    // No body is sent and the numbered items need not exist, so other refusals are fine here; only
    // a 401 would mean that the live token was not accepted.
    Answer a = peer.call(method, path, std::nullopt, token);
    EXPECT_NE(a.status, 401) << method << " " << path << " with one";
    // Ending the sessions also ends the caller's token and answers with a new one. Without taking
    // it over, the logout entry that follows would be called with a dead token and get 401.
    if (a.status == 200 && path == "/api/sessions") token = std::string(a.as<api::SessionResponse>().token.view());
  }
  // Capabilities are asked before sign-in too, but a token that is sent must live.
  EXPECT_EQ(peer.call("GET", "/api/capabilities").status, 200);
  EXPECT_EQ(peer.call("GET", "/api/capabilities", std::nullopt, "not-a-token").status, 401);
}

TEST_F(AccountTest, LogoutEndsOneTokenAndSignOutOthersEndsEveryOldOne) {
  Registered ann = register_account(peer, "ann@example.com");
  // Signing in again adds a session beside the one from registration. The token is copied into a
  // string because the decoded response is a temporary, gone at the end of the statement.
  const std::string second =
      std::string(peer.send("POST", "/api/login", login_of(ann)).as<api::SessionResponse>().token.view());
  const std::string third =
      std::string(peer.send("POST", "/api/login", login_of(ann)).as<api::SessionResponse>().token.view());

  EXPECT_EQ(peer.call("POST", "/api/logout", std::nullopt, third).status, 204);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, third).status, 401);
  // The second token outlives the logout of the third: a logout touches only the token it carries.
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, second).status, 200);

  // Sent with the registration's token, which ends along with the second; the session in the
  // answer is the only one left.
  Answer fresh = peer.call("DELETE", "/api/sessions", std::nullopt, ann.token);
  ASSERT_EQ(fresh.status, 200);
  const std::string token = std::string(fresh.as<api::SessionResponse>().token.view());
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 401);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, second).status, 401);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, token).status, 200);
}

// Starts each test with one account that owns one secret. `change(1)` is then a complete, valid
// request, and the refusal test spoils one part of it at a time.
class PasswordTest : public AccountTest {
 protected:
  void SetUp() override {
    ann = register_account(peer, "ann@example.com");
    api::NewSecret s;
    s.name = "bank";
    s.payload = sealed();
    s.wrapped_key = api::WrappedKey::owner_copy(sealed("k"));
    // A passphrase change has to name every secret the account owns, so the id is kept for
    // `change`.
    secret_id = peer.send("POST", "/api/secrets", s, ann.token).as<api::Created>().id;
  }
  // Built from the members as they are at the call. A new secret has key version 1, so `change(1)`
  // fits the store and another number stands for a client with a stale view.
  api::PasswordChange change(std::int64_t key_version) {
    api::PasswordChange c;
    c.current_auth_hash = SecretString(ann.hash);
    c.new_auth_hash = SecretString(new_hash);
    c.encrypted_private_key = new_private;
    c.rewrapped_keys.push_back(api::RewrappedKey{secret_id, key_version, api::WrappedKey::owner_copy(new_copy)});
    return c;
  }
  Registered ann;
  std::int64_t secret_id = 0;
  // These three are made once per test and not inside `change`, so a test can compare what the
  // server holds with what was sent.
  std::string new_hash = random_hash();
  Sealed new_private = sealed("private");
  Sealed new_copy = sealed("new copy");
};

TEST_F(PasswordTest, ChangeReplacesHashPrivateKeyAndCopiesAndEndsOldTokens) {
  Answer a = peer.send("POST", "/api/password", change(1), ann.token);
  ASSERT_EQ(a.status, 200) << a.body;
  auto session = a.as<api::SessionResponse>();
  EXPECT_EQ(session.user.encrypted_private_key, new_private);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 401);
  // Asked with the token from the answer, since the change has ended the one Ann had.
  auto keys = peer.call("GET", "/api/secrets/keys", std::nullopt, std::string(session.token.view()))
                  .as<std::vector<api::SecretKeyView>>();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].wrapped_key, api::WrappedKey::owner_copy(new_copy));

  // `ann.hash` still holds the old hash here; the assignment below switches what `login_of` sends.
  EXPECT_EQ(peer.send("POST", "/api/login", login_of(ann)).status, 401);
  ann.hash = new_hash;
  EXPECT_EQ(peer.send("POST", "/api/login", login_of(ann)).status, 200);
}

TEST_F(PasswordTest, RefusalsChangeNothing) {
  auto wrong_current = change(1);
  wrong_current.current_auth_hash = SecretString(random_hash());
  EXPECT_EQ(peer.send("POST", "/api/password", wrong_current, ann.token).status, 401);

  // The secret is at version 1, so 7 does not match. This is a conflict with the store (409), not
  // a malformed request (400).
  EXPECT_EQ(peer.send("POST", "/api/password", change(7), ann.token).status, 409) << "stale key version";

  auto missing = change(1);
  missing.rewrapped_keys.clear();
  EXPECT_EQ(peer.send("POST", "/api/password", missing, ann.token).status, 409) << "an owned secret left out";

  // The copy is boxed for Ann's own key and the version is right; it is refused for its form
  // alone, since an owned secret takes an owner copy.
  auto shared_form = change(1);
  shared_form.rewrapped_keys[0].wrapped_key = api::WrappedKey::shared_copy(box_for(ann.identity->public_key()));
  EXPECT_EQ(peer.send("POST", "/api/password", shared_form, ann.token).status, 400);

  // With both hashes absent the request itself is at fault, hence 400 and not the 401 of a wrong
  // current hash.
  auto no_hashes = change(1);
  no_hashes.current_auth_hash.reset();
  no_hashes.new_auth_hash.reset();
  EXPECT_EQ(peer.send("POST", "/api/password", no_hashes, ann.token).status, 400);

  // A successful change would have ended this token and replaced the hash. Both still work, so
  // none of the five refused requests took effect even in part.
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 200);
  EXPECT_EQ(peer.send("POST", "/api/login", login_of(ann)).status, 200);
}

TEST_F(AccountTest, ServerAddressChangeChecksTheCurrentHash) {
  Registered ann = register_account(peer, "ann@example.com");
  const std::string rebound = random_hash();
  // The first hash is the current one, the second its replacement.
  api::ServerAddressChange wrong{SecretString(random_hash()), SecretString(rebound)};
  EXPECT_EQ(peer.send("POST", "/api/account/server-address", wrong, ann.token).status, 401);
  api::ServerAddressChange right{SecretString(ann.hash), SecretString(rebound)};
  // Answers 204 without a new session, unlike a passphrase change. That `ann.hash` is still
  // accepted as current shows that the refused attempt replaced nothing.
  EXPECT_EQ(peer.send("POST", "/api/account/server-address", right, ann.token).status, 204);
  EXPECT_EQ(peer.send("POST", "/api/login", login_of(ann)).status, 401);
  ann.hash = rebound;
  EXPECT_EQ(peer.send("POST", "/api/login", login_of(ann)).status, 200);
}

TEST_F(AccountTest, DeviceChallengeIsSealedToTheAccountAndTheProofChecked) {
  Registered ann = register_account(peer, "ann@example.com");
  // Plays the client's part: asks for a new challenge, opens it with Ann's identity and returns
  // the 32 bytes as URL-safe base64, the form in which the proof is sent. EXPECT is used because
  // ASSERT returns without a value, which a lambda returning a string cannot do.
  auto challenge = [&] {
    Answer a = peer.call("POST", "/api/devices/challenge", std::nullopt, ann.token);
    EXPECT_EQ(a.status, 200) << a.body;
    auto opened =
        identity::open_sealed(*ann.identity, a.as<api::DeviceChallenge>().challenge, purpose::device_challenge());
    EXPECT_TRUE(opened.ok());
    EXPECT_EQ(opened->size(), 32u);
    return base64::encode_url(opened->span());
  };
  const std::string secret = base64::encode_url(crypto::random_array<32>());
  // Within this test the name hides the helper that builds account registrations.
  auto registration = [&](std::string proof, std::optional<std::int64_t> replaces) {
    api::DeviceRegistration r;
    r.proof = SecretString(proof);
    r.secret = SecretString(secret);
    r.replaces = replaces;
    return peer.send("POST", "/api/devices", r, ann.token);
  };

  // Kept in a variable so that the same proof can be sent twice; the first use spends it.
  const std::string proof = challenge();
  Answer first = registration(proof, std::nullopt);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto id = first.as<api::RegisteredDevice>().device_id;
  EXPECT_EQ(registration(proof, std::nullopt).status, 403) << "a challenge is answered once";

  // Leaves a challenge waiting and drops its answer, so the random proof below is refused for
  // being wrong and not for want of a challenge.
  challenge();
  EXPECT_EQ(registration(base64::encode_url(crypto::random_array<32>()), std::nullopt).status, 403);

  // A replacement needs a proof of its own from a new challenge; the id only says which
  // registration gives way.
  Answer second = registration(challenge(), id);
  ASSERT_EQ(second.status, 200);
  // Looks into the store because the answer carries only the new id and cannot show that the old
  // entry is gone.
  server.inspect([&](const VaultState& s) {
    EXPECT_FALSE(s.devices.contains(id)) << "the replaced registration is gone";
    EXPECT_EQ(s.devices.at(second.as<api::RegisteredDevice>().device_id).secret, secret);
  });
}

TEST_F(AccountTest, HealthAndCapabilitiesAreWhatTheTestSets) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(peer.call("GET", "/health").as<api::Health>(), (api::Health{"ok", 11, 4}));
  server.edit([](VaultState& s) {
    s.health.min_client_protocol = 12;
    s.capabilities.quotas = api::AccountQuotas{10, 3, -1};
    s.capabilities.read_only = true;
  });
  EXPECT_EQ(peer.call("GET", "/health").as<api::Health>().min_client_protocol, 12u);
  auto caps = peer.call("GET", "/api/capabilities").as<api::Capabilities>();
  EXPECT_EQ(caps.quotas, (api::AccountQuotas{10, 3, -1}));
  EXPECT_TRUE(caps.read_only);
}

TEST_F(AccountTest, TelemetryIsRecordedAndNeverTakenWithAnAuthorization) {
  const std::string batch = R"({"install_id":"i-1","events":[{"name":"unlock"}],"crashes":[]})";
  // The token names no session, yet the answer is 400 and not 401: the mere presence of an
  // authorization is refused. The same batch passes below without one.
  EXPECT_EQ(peer.call("POST", "/api/telemetry", batch, "any").status, 400);
  EXPECT_EQ(peer.call("POST", "/api/telemetry", R"({"install_id":"i-1"})").status, 400);
  EXPECT_EQ(peer.call("POST", "/api/telemetry", batch).status, 204);
  // Comparing the whole list proves two things: the refused requests recorded nothing, and the
  // accepted text was kept byte for byte.
  server.inspect([&](const VaultState& s) { EXPECT_EQ(s.telemetry, std::vector<std::string>{batch}); });
}

// A body the client wrote wrongly fails loudly instead of being half-read.
TEST_F(AccountTest, BodiesMustBeExactlyWhatTheRecordWrites) {
  Registered ann = register_account(peer, "ann@example.com");
  // Written by hand because the test is about the exact text. Base64 has no character that JSON
  // must escape, so the hash can be pasted in.
  const std::string ok = R"({"email":"ann@example.com","auth_hash":")" + ann.hash + R"("})";
  // Shows first that the hand-written form is accepted, so each refusal below comes from the way
  // its body departs from it.
  ASSERT_EQ(peer.call("POST", "/api/login", ok).status, 200);
  const std::vector<std::string> wrong = {
      R"({"auth_hash":")" + ann.hash + R"(","email":"ann@example.com"})",   // members out of order
      R"({"email": "ann@example.com","auth_hash":")" + ann.hash + R"("})",  // not compact
      R"({"email":"ann@example.com","auth_hash":")" + ann.hash + R"(","extra":1})",
      R"({"email":"ann@example.com"})",
      "",
  };
  for (const auto& body : wrong) {
    Answer a = peer.call("POST", "/api/login", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.error().find(ann.hash), std::string::npos) << "a refusal never repeats what was sent";
  }
  // The body is 27 characters long, so column 27 is its closing brace, where the object ends
  // without the field.
  EXPECT_EQ(peer.call("POST", "/api/login", R"({"email":"ann@example.com"})").error(),
            "the body is not a valid LoginRequest: missing field `auth_hash` at line 1 column 27");

  // The check can be turned off for hand-written bodies.
  VaultServer lenient(ServerOptions{.canonical_bodies = false});
  Peer lp(lenient);
  // The second server has a store of its own, in which Ann does not exist, so it needs its own
  // account.
  Registered bob = register_account(lp, "bob@example.com");
  // Swapped members and added spaces, both refused above, now pass.
  EXPECT_EQ(
      lp.call("POST", "/api/login", R"({ "auth_hash": ")" + bob.hash + R"(", "email": "bob@example.com" })").status,
      200);
}

}  // namespace
}  // namespace zorvic::testing::test
