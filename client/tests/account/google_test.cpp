// Google sign-in, sign-up, linking and unlinking against the test server's
// fake Google. The test plays the browser: it reads the address the fake
// platform was asked to open and delivers Google's redirect to the client's
// loopback listener.
#include "zorvic/client/account/google.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account_fixture.hpp"
#include "browser_support.hpp"
#include "zorvic/client/account/google_browser.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::AccountWorld;
using test::Browser;
using test::finish;
using test::kPassphrase;
using test::start;
using testing::Fault;
using testing::run_async;

constexpr const char* kGoogle = "g@gmail.com";

// The browser finds an address by its position, counted from 1, so trips must match the number of
// addresses opened so far. A test that starts an operation without sign_in has to raise it itself,
// or its redirect would answer an older attempt.
struct GoogleWorld : AccountWorld {
  Browser browser{*f.platform};
  std::size_t trips = 0;

  // google_sign_in with the browser answering `query`.
  Result<GoogleStage, CommandError> sign_in(const std::string& query) {
    // The operation must run as a task, because it ends only after the redirect arrives; waiting
    // for it here first would block until its time limit. redirect waits for the address to be
    // opened, so no pause is needed between the two.
    auto running = start(google_sign_in(state(), server.base_url()));
    ++trips;
    browser.redirect(trips, query);
    return finish(running);
  }
  bool pending() { return static_cast<bool>(*state().pending_google.lock()); }
};

TEST(GoogleSignIn, ANewGoogleAddressCreatesAnAccountWithTheVaultOpen) {
  GoogleWorld w;
  // Turned on before the sign-up so that the account_created event looked for further down is
  // recorded and uploaded.
  ASSERT_TRUE(w.state().telemetry.set_choice(true).ok());
  w.server.add_google_code("code-1", kGoogle);
  auto stage = w.sign_in("code=code-1");
  ASSERT_TRUE(stage.ok()) << stage.error().message;
  EXPECT_EQ(*stage, (GoogleStage{GoogleCreateAccount{kGoogle, false}}));
  EXPECT_EQ(w.state().sign_ins_in_flight.load(), 0u);

  // The address the browser was sent to: Google's endpoint, the nine
  // parameters in order, the scope's space as "+".
  const std::string opened = w.browser.opened(1);
  // Stops just before the loopback port, which is not known in advance; the check below is
  // therefore a prefix match at position 0.
  const std::string expected_start =
      std::string(kGoogleAuthorizationEndpoint) +
      "?client_id=zorvic-test-server.apps.example&redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  EXPECT_EQ(opened.rfind(expected_start, 0), 0u) << opened;
  // Collected into a vector and not a set, so order and duplicates count as well as presence.
  std::vector<std::string> names;
  for (const auto& p : url::form_urlencoded_parse(*url::Url::parse(opened)->query())) names.emplace_back(p.name.view());
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state", "nonce",
                                             "code_challenge", "code_challenge_method", "prompt"}));
  EXPECT_NE(opened.find("&response_type=code&scope=openid+email&"), std::string::npos);
  EXPECT_NE(opened.find("&code_challenge_method=S256&prompt=select_account"), std::string::npos);

  // Eleven characters are too few. The refusal keeps the pending sign-up, so the person can choose
  // a longer passphrase without another trip to the browser.
  auto short_one = run_async(google_create_account(w.state(), SecretString("eleven char"), std::nullopt));
  EXPECT_EQ(short_one.error().code, ErrorCode::crypto);
  EXPECT_TRUE(w.pending());

  auto made = run_async(google_create_account(w.state(), SecretString(kPassphrase), SecretString(" \t ")));
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(made->email, kGoogle);
  EXPECT_FALSE(made->password_login);
  EXPECT_EQ(made->google_email, std::optional<std::string>(kGoogle));
  EXPECT_TRUE(w.unlocked());
  EXPECT_FALSE(w.pending());
  const std::string body = w.last_body("POST", "/api/oauth/register");
  EXPECT_EQ(body.find("registration_token"), std::string::npos);  // white space only: left out
  // This account signs in through Google, so no passphrase hash goes to the server, in line with
  // password_login being false; the passphrase still opens the vault.
  EXPECT_EQ(body.find("auth_hash"), std::string::npos);
  EXPECT_TRUE(w.uploaded(R"({"event":"account_created","method":"google"})"));

  // Success used up the pending sign-up, so a repeated call finds nothing to finish.
  auto again = run_async(google_create_account(w.state(), SecretString(kPassphrase), std::nullopt));
  EXPECT_EQ(again.error(), CommandError::with_code(ErrorCode::oauth, kSignInNotInProgress));
}

// The first half creates the account and signs out. A second code for the same Google address then
// leads to the unlock stage instead of sign-up.
TEST(GoogleSignIn, AnExistingAccountIsOpenedWithItsPassphraseAndAWrongOneCanBeRetried) {
  GoogleWorld w;
  w.server.add_google_code("code-1", kGoogle);
  ASSERT_TRUE(w.sign_in("code=code-1").ok());
  ASSERT_TRUE(run_async(google_create_account(w.state(), SecretString(kPassphrase), std::nullopt)).ok());
  test::run_void(logout(w.state()));

  w.server.add_google_code("code-2", kGoogle);
  auto stage = w.sign_in("code=code-2");
  ASSERT_TRUE(stage.ok());
  EXPECT_EQ(*stage, (GoogleStage{GoogleUnlock{kGoogle}}));
  EXPECT_FALSE(w.signed_in());  // nothing installed before the passphrase

  // The sign-up command does not finish a sign-in of an existing account.
  auto wrong_stage = run_async(google_create_account(w.state(), SecretString(kPassphrase), std::nullopt));
  EXPECT_EQ(wrong_stage.error(),
            CommandError::with_code(ErrorCode::oauth, "that sign-up is no longer in progress; start it again"));
  // A wrong passphrase leaves the pending sign-in in place. The retry below succeeds on it with no
  // new code and no new browser trip; after that it is gone.
  auto wrong = run_async(google_unlock(w.state(), SecretString("not my passphrase")));
  EXPECT_EQ(wrong.error(), CommandError::with_code(ErrorCode::locked, "that passphrase does not unlock this vault"));
  EXPECT_TRUE(w.pending());
  auto opened = run_async(google_unlock(w.state(), SecretString(kPassphrase)));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->google_email, std::optional<std::string>(kGoogle));
  EXPECT_TRUE(w.unlocked());
  EXPECT_FALSE(w.pending());
  EXPECT_EQ(run_async(google_unlock(w.state(), SecretString(kPassphrase))).error(),
            CommandError::with_code(ErrorCode::oauth, kSignInNotInProgress));
}

TEST(GoogleSignIn, Refusals) {
  GoogleWorld w;
  // A passphrase account already holds the Google address: the server's 409.
  w.register_account(kGoogle);
  // Signing out leaves the passphrase account on the server, which is what the Google address then
  // collides with.
  test::run_void(logout(w.state()));
  w.server.add_google_code("code-1", kGoogle);
  auto taken = w.sign_in("code=code-1");
  EXPECT_EQ(taken.error(),
            CommandError::with_code(ErrorCode::conflict,
                                    "an account already exists for that Google address, and it signs in with a "
                                    "passphrase. Sign in with your email and passphrase, then link Google from the "
                                    "account menu."));
  EXPECT_FALSE(w.pending());

  // A 401 to the callback is the standard mapping, in the server's words.
  w.server.add_google_code("code-2", "new@gmail.com");
  w.server.inject({"POST", "/api/oauth/callback"}, Fault::error(401, "who are you").once());
  auto refused = w.sign_in("code=code-2");
  // At this step a 401 becomes the server code with the server's own text, unlike the account
  // refresh, where a 401 is reported as unauthorized.
  EXPECT_EQ(refused.error(), (CommandError{ErrorCode::server, "who are you", std::nullopt, true}));

  // Google's own refusal and a missing code.
  auto running = start(google_sign_in(w.state(), w.server.base_url()));
  // Started without sign_in, so the count is raised here: this is the third address opened. The
  // person's browser page must report the cancellation too, not just the client.
  EXPECT_EQ(w.browser.redirect(++w.trips, "error=access_denied").find("Sign-in cancelled") != std::string::npos, true);
  EXPECT_EQ(
      finish(running).error(),
      CommandError::with_code(ErrorCode::oauth,
                              "Google sign-in was cancelled. Nothing was changed; try again whenever you are ready."));

  // A pending sign-in survives a server without Google sign-in.
  *w.state().pending_google.lock() = std::make_shared<PendingGoogleSignIn>(PendingGoogleSignIn{
      PendingRegistration{*ApiClient::create(w.server.base_url()), SecretString("t"), "x@gmail.com"}});
  // The capability is switched off after the pending sign-in is planted. The refusal has to come
  // before the old attempt is discarded, or the person would lose it for nothing.
  w.server.edit([](testing::VaultState& s) { s.capabilities.google_sign_in = false; });
  auto off = run_async(google_sign_in(w.state(), w.server.base_url()));
  EXPECT_EQ(off.error(), CommandError::with_code(ErrorCode::oauth, "this server does not offer sign in with Google"));
  EXPECT_TRUE(w.pending());
  // Three starts: the taken address, the 401 and the cancellation. The attempt with the capability
  // off stops before asking for one.
  EXPECT_EQ(w.count("POST", "/api/oauth/start"), 3u);
}

// Calls the browser step directly to pass a short limit of 300 ms. The account is registered first
// because the trip is noted for an open vault.
TEST(GoogleBrowserStep, NoRedirectInTimeAndABrowserThatCannotBeOpened) {
  AccountWorld w;
  w.register_account();
  auto client = ApiClient::create(w.server.base_url());
  // Nobody plays the browser here, so the limit is bound to run out.
  auto timed_out = run_async(authorize_with_google(w.state(), *client, api::OAuthPurpose::sign_in, 300ms));
  EXPECT_EQ(timed_out.error(),
            CommandError::with_code(ErrorCode::oauth, "the sign-in window was closed or took too long; try again"));
  EXPECT_EQ(w.state().sign_ins_in_flight.load(), 0u);
  // The vault was open: the trip was noted.
  EXPECT_TRUE(w.state().browser_trip_at.lock()->has_value());
  // Its listener is closed.
  const auto port = url::Url::parse(Browser::param(w.f.platform->opened_urls().back(), "redirect_uri"))->port();
  // The port is taken from the redirect address that was handed to the browser; after the timeout
  // a connection to it must fail.
  EXPECT_FALSE(test::RawSocket(*port).connected());

  w.f.platform->fail_open("no browser here");
  auto unopened = run_async(authorize_with_google(w.state(), *client, api::OAuthPurpose::sign_in));
  EXPECT_EQ(unopened.error(),
            CommandError::with_code(ErrorCode::oauth, "could not open your browser for Google sign-in; try again"));
  // The timed-out attempt above left a noted trip, so this also shows that a browser that fails to
  // open clears the note. The in-flight count returns to zero on this path as well.
  EXPECT_FALSE(w.state().browser_trip_at.lock()->has_value());
  EXPECT_EQ(w.state().sign_ins_in_flight.load(), 0u);
}

TEST(GoogleBrowserStep, TheServersValuesAreCheckedBeforeAnythingIsOpened) {
  auto start_with = [](std::string client_id, std::string state, std::string nonce, std::string challenge) {
    api::OAuthStartResponse r;
    r.client_id = std::move(client_id);
    r.state = std::move(state);
    r.nonce = std::move(nonce);
    r.code_challenge = std::move(challenge);
    // Holds a space and marks outside the permitted set in every case, the accepted one included,
    // so this value is not among those checked.
    r.app_secret = SecretString("any thing +/=");
    return r;
  };
  // One lower-case letter, one capital, one digit and all four permitted marks, so the accepted
  // case covers each kind of character.
  const std::string ok = "aZ0-._~";
  const std::string bad_chars =
      "spelled with characters this protocol does not allow there \u2014 letters, digits, and the four marks - . _ ~ "
      "are the whole set";
  struct Case {
    api::OAuthStartResponse start;
    std::string refusal;  // empty: accepted
  };
  // 512 characters pass and 513 do not. The last two rows break several rules at once to fix the
  // order: with three bad values client_id is named first, and a 601-character nonce containing
  // "+" is refused for its characters, not its length.
  const Case cases[] = {
      {start_with(ok, ok, ok, std::string(512, 'c')), ""},
      {start_with(ok, ok, ok, std::string(513, 'c')),
       "code_challenge that is longer than the 512 characters this protocol allows"},
      {start_with(ok, "st ate", ok, ok), "state that is " + bad_chars},
      {start_with("", "st ate", "", ok), "client_id that is empty"},
      {start_with(ok, ok, std::string(600, 'n') + "+", ok), "nonce that is " + bad_chars},
  };
  for (const Case& c : cases) {
    auto composed = authorization_url::compose(c.start, "http://127.0.0.1:5/callback");
    if (c.refusal.empty()) {
      EXPECT_TRUE(composed.ok());
    } else {
      EXPECT_EQ(composed.error(),
                CommandError::with_code(ErrorCode::oauth, "this server sent a sign-in " + c.refusal +
                                                              ". Nothing was opened. Do not trust this server with "
                                                              "your Google password."));
    }
  }
  // The limit counts characters, not bytes: the four kept here take 2 + 1 + 2 + 4 = 9 bytes. A cut
  // after four bytes would split the second accented letter. Text shorter than the limit comes
  // back unchanged.
  EXPECT_EQ(truncate_chars("\u00e9t\u00e9\U0001F600x", 4), "\u00e9t\u00e9\U0001F600");
  EXPECT_EQ(truncate_chars("ab", 64), "ab");
}

TEST(GoogleLink, LinkAndUnlinkWithTheCurrentPassphrase) {
  GoogleWorld w;
  w.register_account();
  const std::string first_token = w.token();

  // The passphrase is proven before the server is asked to start anything, so a wrong one costs
  // neither a request nor a browser window.
  auto wrong = run_async(google_link(w.state(), SecretString("not the passphrase")));
  EXPECT_EQ(wrong.error(), CommandError::with_code(ErrorCode::locked, "that is not your current passphrase"));
  EXPECT_EQ(w.count("POST", "/api/oauth/start"), 0u);

  w.server.add_google_code("code-1", kGoogle);
  auto running = start(google_link(w.state(), SecretString(kPassphrase)));
  w.browser.redirect(++w.trips, "code=code-1");
  auto linked = finish(running);
  ASSERT_TRUE(linked.ok()) << linked.error().message;
  EXPECT_EQ(linked->google_email, std::optional<std::string>(kGoogle));
  EXPECT_EQ(w.token(), first_token);  // linking keeps the session

  // Linking again: the server's 409 is the "nothing was linked" message.
  w.server.add_google_code("code-2", "other@gmail.com");
  running = start(google_link(w.state(), SecretString(kPassphrase)));
  w.browser.redirect(++w.trips, "code=code-2");
  const CommandError again = finish(running).error();
  EXPECT_EQ(again.code, ErrorCode::conflict);
  // The length is in bytes, so each bullet counts as three.
  EXPECT_EQ(again.message.size(), 223u);
  EXPECT_EQ(again.message.rfind("nothing was linked. Either:\n\u2022 ", 0), 0u);

  auto unlinked = run_async(google_unlink(w.state(), SecretString(kPassphrase)));
  ASSERT_TRUE(unlinked.ok()) << unlinked.error().message;
  EXPECT_EQ(unlinked->google_email, std::nullopt);
  // Unlinking renews the token and ends the old one, unlike linking, which kept it. The session
  // must hold the new token for the next call to be accepted.
  EXPECT_NE(w.token(), first_token);
  w.server.inspect([&](const testing::VaultState& s) { EXPECT_FALSE(s.tokens.contains(first_token)); });
  // A server that no longer takes the passphrase.
  w.server.inject({"POST", "/api/oauth/unlink"}, Fault::error(401, "no").once());
  // The passphrase is right on the device, so this refusal comes from the server's 401, which is
  // reported with the same code as a wrong passphrase.
  EXPECT_EQ(run_async(google_unlink(w.state(), SecretString(kPassphrase))).error().code, ErrorCode::locked);
}

// The passphrase given is the right one in both refusals, so they rest on how the account signs
// in.
TEST(GoogleLink, AGoogleOnlyAccountNeitherLinksNorUnlinksAndALinkAcceptedWhileLockedIsKept) {
  GoogleWorld w;
  w.server.add_google_code("code-1", kGoogle);
  ASSERT_TRUE(w.sign_in("code=code-1").ok());
  ASSERT_TRUE(run_async(google_create_account(w.state(), SecretString(kPassphrase), std::nullopt)).ok());
  EXPECT_EQ(run_async(google_link(w.state(), SecretString(kPassphrase))).error(),
            CommandError::with_code(ErrorCode::oauth, "this account already signs in with Google"));
  EXPECT_EQ(run_async(google_unlink(w.state(), SecretString(kPassphrase))).error(),
            CommandError::with_code(ErrorCode::oauth,
                                    "this account signs in with Google only; removing the link would leave no way to "
                                    "sign in"));

  // A passphrase account whose vault locks while the browser is open: the
  // server has linked the address, and the session takes it all the same.
  GoogleWorld p;
  p.register_account();
  p.server.add_google_code("code-9", kGoogle);
  auto running = start(google_link(p.state(), SecretString(kPassphrase)));
  // Waiting for the address to open makes sure that the passphrase check is already past. Locking
  // earlier could stop the link before it began.
  p.browser.opened(1);
  p.lock();
  p.browser.redirect(1, "code=code-9");
  // The call reports an error although the link was made, so callers can't read vault_locked here
  // as "nothing happened"; the session's address below shows the change was kept.
  EXPECT_EQ(finish(running).error(), CommandError::with_code(ErrorCode::vault_locked, kLinkedWhileLocked));
  EXPECT_EQ((*p.state().session.lock())->google_email, std::optional<std::string>(kGoogle));
}

}  // namespace
}  // namespace zorvic::client
