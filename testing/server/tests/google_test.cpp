// Google sign-in, sign-up, link and unlink against the fake provider.
#include "support.hpp"

namespace zorvic::testing::test {
namespace {

// Each test gets a fresh vault server and a client for it, so planted codes and accounts do not
// leak between tests. A test plants a code with add_google_code, opens an attempt with start, and
// then spends both through the callback or link endpoint. An attempt is known by its state and app
// secret, and the code stands for the Google address it was planted with.
class GoogleTest : public ::testing::Test {
 protected:
  // Failures here are EXPECTs, since a function that returns a value cannot use ASSERT; a refused
  // start therefore fails the test but lets it run on. A link attempt needs the account's token, a
  // sign-in attempt none.
  api::OAuthStartResponse start(api::OAuthPurpose purpose, std::optional<std::string> token = std::nullopt) {
    api::OAuthStartRequest r{"http://127.0.0.1:49152/callback", purpose};
    Answer a = peer.send("POST", "/api/oauth/start", r, token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::OAuthStartResponse>();
  }
  api::OAuthCallbackRequest callback(const api::OAuthStartResponse& s, std::string code) {
    return api::OAuthCallbackRequest{s.state, s.app_secret, SecretString(code)};
  }
  // Plants the code, then opens an attempt of its own for it. The raw answer comes back undecoded,
  // so callers can check refusals such as the 409 below as well as successes.
  Answer sign_in(std::string code, std::string google) {
    server.add_google_code(code, google);
    return peer.send("POST", "/api/oauth/callback", callback(start(api::OAuthPurpose::sign_in), code));
  }

  // Must stay declared before peer, whose initializer reads the server's port.
  VaultServer server;
  Peer peer{server};
};

TEST_F(GoogleTest, FirstSignInAsksForRegistrationThenSignsIn) {
  Answer first = sign_in("code-1", "ann@gmail.com");
  ASSERT_EQ(first.status, 200) << first.body;
  auto reg = first.as<api::OAuthCallbackResponse>();
  ASSERT_TRUE(reg.registration_required());
  EXPECT_EQ(reg.registration_required()->email, "ann@gmail.com");

  auto id = Identity::generate();
  // The request carries no address: the new account's email, checked below, has to come from the
  // ticket.
  api::OAuthRegisterRequest r;
  r.ticket = SecretString(reg.registration_required()->ticket);
  r.public_key = id.public_key();
  r.encrypted_private_key = id.encrypt_private_key(random_key());
  Answer created = peer.send("POST", "/api/oauth/register", r);
  ASSERT_EQ(created.status, 200) << created.body;
  auto user = created.as<api::SessionResponse>().user;
  EXPECT_EQ(user.email, "ann@gmail.com");
  EXPECT_FALSE(user.password_login);
  EXPECT_EQ(user.google_email, "ann@gmail.com");
  EXPECT_EQ(peer.send("POST", "/api/oauth/register", r).status, 400) << "a ticket is used once";

  // The address differs only in case and must still find the account made above, not ask for a
  // second registration.
  auto again = sign_in("code-2", "ANN@gmail.com").as<api::OAuthCallbackResponse>();
  ASSERT_TRUE(again.signed_in());
  EXPECT_EQ(again.signed_in()->user.id, user.id);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, std::string(again.signed_in()->token.view())).status, 200);
}

TEST_F(GoogleTest, StateAppSecretAndCodeAreChecked) {
  server.add_google_code("good", "ann@gmail.com");
  auto s = start(api::OAuthPurpose::sign_in);
  // A PKCE S256 challenge is a 32-byte digest in unpadded base64url: 256 bits at 6 per character
  // need 43 characters.
  EXPECT_EQ(s.code_challenge.size(), 43u);

  // State and code are both right here, so only the app secret can cause the refusal.
  auto wrong_secret = callback(s, "good");
  wrong_secret.app_secret = SecretString("guess");
  EXPECT_EQ(peer.send("POST", "/api/oauth/callback", wrong_secret).status, 400);
  // The same state with the right secret still fails, so one wrong guess ends the attempt. The
  // code itself is not spent by either try: it succeeds with a new attempt below.
  EXPECT_EQ(peer.send("POST", "/api/oauth/callback", callback(s, "good")).status, 400) << "the attempt is used up";

  EXPECT_EQ(peer.send("POST", "/api/oauth/callback", callback(start(api::OAuthPurpose::sign_in), "unknown")).status,
            400);
  EXPECT_EQ(peer.send("POST", "/api/oauth/callback", callback(start(api::OAuthPurpose::sign_in), "good")).status, 200);
  // A new attempt is opened for the second use, so the 400 comes from the spent code and not from
  // a spent state.
  EXPECT_EQ(peer.send("POST", "/api/oauth/callback", callback(start(api::OAuthPurpose::sign_in), "good")).status, 400)
      << "a code is redeemed once";

  // Linking needs a session; the redirect must be a loopback callback.
  EXPECT_EQ(peer.send("POST", "/api/oauth/start",
                      api::OAuthStartRequest{"http://127.0.0.1:1/callback", api::OAuthPurpose::link})
                .status,
            401);
  EXPECT_EQ(peer.send("POST", "/api/oauth/start",
                      api::OAuthStartRequest{"http://example.com:80/callback", api::OAuthPurpose::sign_in})
                .status,
            400);
  // This turns Google sign-in off for the rest of the test, so it has to come last.
  server.edit([](VaultState& st) { st.capabilities.google_sign_in = false; });
  EXPECT_EQ(peer.send("POST", "/api/oauth/start",
                      api::OAuthStartRequest{"http://127.0.0.1:1/callback", api::OAuthPurpose::sign_in})
                .status,
            403);
}

TEST_F(GoogleTest, AGoogleAddressOfAPassphraseAccountIsRefusedUntilLinked) {
  Registered ann = register_account(peer, "ann@gmail.com");
  // A matching address alone does not open an existing account: the answer is a conflict, neither
  // a session nor an offer to register.
  EXPECT_EQ(sign_in("c1", "ann@gmail.com").status, 409);

  server.add_google_code("c2", "ann@gmail.com");
  auto s = start(api::OAuthPurpose::link, ann.token);
  api::OAuthLinkRequest link{s.state, s.app_secret, SecretString("c2"), SecretString(random_hash())};
  EXPECT_EQ(peer.send("POST", "/api/oauth/link", link, ann.token).status, 401) << "wrong current passphrase";

  // Starts again instead of relying on the refused attempt. The code c2 is not planted again, so
  // this success also shows that a wrong passphrase leaves the code unspent.
  s = start(api::OAuthPurpose::link, ann.token);
  link = api::OAuthLinkRequest{s.state, s.app_secret, SecretString("c2"), SecretString(ann.hash)};
  Answer linked = peer.send("POST", "/api/oauth/link", link, ann.token);
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.as<api::UserProfile>().google_email, "ann@gmail.com");

  auto signed_in = sign_in("c3", "ann@gmail.com").as<api::OAuthCallbackResponse>();
  ASSERT_TRUE(signed_in.signed_in());
  EXPECT_EQ(signed_in.signed_in()->user.id, ann.id);

  // Unlinking checks the passphrase again and replaces every session.
  EXPECT_EQ(
      peer.send("POST", "/api/oauth/unlink", api::OAuthUnlinkRequest{SecretString(random_hash())}, ann.token).status,
      401);
  // The old token still works for this call, so the refused unlink before it ended no session. The
  // answer is a SessionResponse because the token used here stops working, as the last check
  // shows.
  Answer unlinked = peer.send("POST", "/api/oauth/unlink", api::OAuthUnlinkRequest{SecretString(ann.hash)}, ann.token);
  ASSERT_EQ(unlinked.status, 200) << unlinked.body;
  EXPECT_FALSE(unlinked.as<api::SessionResponse>().user.google_email);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 401);
}

TEST_F(GoogleTest, ALinkAttemptServesOnlyTheAccountThatStartedIt) {
  Registered ann = register_account(peer, "ann@example.com");
  Registered bob = register_account(peer, "bob@example.com");
  server.add_google_code("c", "ann@gmail.com");
  auto s = start(api::OAuthPurpose::link, ann.token);
  // Bob sends his own valid token and passphrase hash, which leaves the attempt's owner as the
  // reason for the refusal.
  api::OAuthLinkRequest link{s.state, s.app_secret, SecretString("c"), SecretString(bob.hash)};
  EXPECT_EQ(peer.send("POST", "/api/oauth/link", link, bob.token).status, 400);
  // Nor does a sign-in attempt link, or a link attempt sign in.
  auto sign_in_attempt = start(api::OAuthPurpose::sign_in);
  link = api::OAuthLinkRequest{sign_in_attempt.state, sign_in_attempt.app_secret, SecretString("c"),
                               SecretString(ann.hash)};
  EXPECT_EQ(peer.send("POST", "/api/oauth/link", link, ann.token).status, 400);
  EXPECT_EQ(peer.send("POST", "/api/oauth/callback", callback(start(api::OAuthPurpose::link, ann.token), "c")).status,
            400);
}

}  // namespace
}  // namespace zorvic::testing::test
