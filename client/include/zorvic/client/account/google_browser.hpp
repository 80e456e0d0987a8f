// The browser step that Google sign-in and Google linking begin with: the
// vault server starts an authorization (it makes the client id, state, nonce
// and proof-key challenge; this program makes none of them), the person
// proves a Google account in the system browser, and Google's redirect brings
// the authorization code to a loopback listener on this machine.
//
//   auto auth = co_await authorize_with_google(state, api, api::OAuthPurpose::sign_in);
//   // auth->api, auth->state, auth->app_secret, auth->code: for /oauth/callback or /oauth/link
//
// Also here: `send_to_browser`, the one way this program opens a URL in the
// browser (web links of secrets use it too), and `truncate_chars`.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/client/account/oauth_listener.hpp"
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/host/platform.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// What the browser step brings back: a fresh client for the same server and
// token, and what the server redeems (the last two wiped when dropped).
struct GoogleAuthorization {
  ApiClient api;
  std::string state;
  SecretString app_secret;
  SecretString code;
};

// How long the browser step waits for Google's redirect.
inline constexpr std::chrono::seconds kBrowserStepWait{300};

// Google's OAuth 2.0 authorization endpoint.
inline constexpr std::string_view kGoogleAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";

namespace authorization_url {

// Google's authorization URL for the server's start answer: the four server
// values checked (code "oauth" naming the first unfit one), then client_id,
// redirect_uri, response_type, scope, state, nonce, code_challenge,
// code_challenge_method and prompt as a form-encoded query.
Result<std::string, CommandError> compose(const api::OAuthStartResponse& start, std::string_view redirect_uri);

}  // namespace authorization_url

// Opens `url` in the browser through the platform. While someone is signed in
// with the vault open the trip is noted first (the resume rule excuses the
// absence); a failed open clears the note. Answers the platform's failure.
Result<void, std::string> send_to_browser(AppState& state, std::string_view url);

// The host's Android package when it names a valid one (never on the desktop).
std::optional<AndroidPackage> return_to_app(const Platform& platform);

// After the browser step on a host that owes a return: forgets the trip note
// unless the app is still in the background. Nothing on the desktop.
void settle_owed_return(AppState& state);

// A redirect without a code as the page sees it (code "oauth"); Google's own
// error code is logged, cut to 64 characters.
CommandError google_browser_step_failed(const RedirectError& error);

// The first `n` characters (Unicode scalar values) of `text`.
std::string truncate_chars(std::string_view text, std::size_t n);

// The browser step. `api` starts the authorization (with its token when it
// has one); `wait` bounds the wait for the redirect. Raises
// `sign_ins_in_flight` while it runs. The listener is closed when it ends.
asio::awaitable<Result<GoogleAuthorization, CommandError>> authorize_with_google(
    AppState& state, ApiClient api, api::OAuthPurpose purpose,
    std::chrono::steady_clock::duration wait = kBrowserStepWait);

}  // namespace zorvic::client
