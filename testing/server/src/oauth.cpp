// Google sign-in, linking and unlinking, without Google: the fake authorization codes of VaultState::google_codes.
#include "endpoints.hpp"

#include "zorvic/api/signin.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/text.hpp"

namespace zorvic::testing::detail {

// ---- Google sign-in without Google ----------------------------------------------

namespace {

// Random tokens and one-time records in the store carry a Google sign-in from start to finish.
// post_oauth_start files an attempt under a random state; post_oauth_callback or post_oauth_link
// takes it up through take_attempt and turns the code into an address with redeem_code. The
// callback ends in a session, a refusal or a ticket, and post_oauth_register trades that ticket
// for a new account. Attempts, codes and tickets are erased once used, so none works twice.
// Unlinking needs no attempt, only the account's current hash.
std::string random_text(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  crypto::random_bytes(b);
  return base64::encode_url(b);
}

}  // namespace

namespace {

bool is_loopback_callback(std::string_view uri) {
  constexpr std::string_view head = "http://127.0.0.1:";
  constexpr std::string_view tail = "/callback";
  // The length test demands at least one character between head and tail, so port.front() below
  // never reads an empty view.
  if (!uri.starts_with(head) || !uri.ends_with(tail) || uri.size() <= head.size() + tail.size()) return false;
  auto port = uri.substr(head.size(), uri.size() - head.size() - tail.size());
  if (port.size() > 5 || port.front() == '0') return false;
  return std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

Reply post_oauth_start(Ctx& c) {
  auto req = c.body<api::OAuthStartRequest>("OAuthStartRequest");
  if (!req) return std::move(req).error();
  const bool link = req->purpose == api::OAuthPurpose::link;
  // Only linking needs an account. signed_in() also sets c.me, which must be there when user_id is
  // filled in below.
  if (link && !c.signed_in()) return unauthorized();
  if (!c.s.capabilities.google_sign_in) return forbidden("this server does not offer sign in with Google");
  if (!is_loopback_callback(req->redirect_uri)) return bad_request("the redirect address is not a loopback callback");
  OAuthAttempt a;
  a.state = random_text(24);
  a.app_secret = random_text(32);
  a.link = link;
  if (link) a.user_id = c.me->id;
  a.redirect_uri = req->redirect_uri;
  a.code_verifier = random_text(32);
  // The challenge is the SHA-256 of the verifier's text, not of the random bytes behind it, as
  // PKCE's S256 method has it. The verifier stays in the attempt; the reply carries only the
  // challenge.
  const auto digest =
      crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(a.code_verifier.data()), a.code_verifier.size()));
  api::OAuthStartResponse r;
  r.client_id = "zorvic-test-server.apps.example";
  r.state = a.state;
  r.nonce = random_text(16);
  r.code_challenge = base64::encode_url(digest);
  r.app_secret = SecretString(a.app_secret);
  // The key is copied first because the same call moves the attempt away, and a.state could be
  // read after the move.
  const std::string state = a.state;
  c.w.put(&VaultState::oauth_attempts, state, std::move(a));
  return json_reply(r);
}

namespace {

// The attempt named by state and app secret, used up whatever comes of it; or
// the refusal that says why not.
Result<OAuthAttempt, Reply> take_attempt(Ctx& c, std::string_view state, const SecretString& app_secret) {
  auto it = c.s.oauth_attempts.find(std::string(state));
  if (it == c.s.oauth_attempts.end()) return Err(bad_request("no sign-in was started with that state"));
  // A copy, since the erase below ends the stored attempt's life. Erasing comes before the secret
  // is compared, so a wrong app secret costs the attempt and a retry with the right one finds no
  // state.
  OAuthAttempt a = it->second;
  c.w.erase(&VaultState::oauth_attempts, a.state);
  if (!app_secret.equals(a.app_secret)) return Err(bad_request("the app secret does not belong to that sign-in"));
  return a;
}

}  // namespace

namespace {

// The Google address an authorization code stands for (used up), or none.
std::optional<std::string> redeem_code(Ctx& c, const SecretString& code) {
  const std::string used(code.view());
  auto it = c.s.google_codes.find(used);
  if (it == c.s.google_codes.end()) return std::nullopt;
  std::string email = it->second;
  c.w.erase(&VaultState::google_codes, used);
  return email;
}

}  // namespace

Reply post_oauth_callback(Ctx& c) {
  auto req = c.body<api::OAuthCallbackRequest>("OAuthCallbackRequest");
  if (!req) return std::move(req).error();
  auto attempt = take_attempt(c, req->state, req->app_secret);
  if (!attempt) return std::move(attempt).error();
  // The attempt is spent by now but the code is not, because redeem_code runs only after this
  // test.
  if (attempt->link) return bad_request("that authorization was started to link an account");
  auto google = redeem_code(c, req->code);
  if (!google) return bad_request("Google did not accept that authorization code");
  // An account linked to the address is signed in. One that merely has it as its email is refused
  // below, so holding the Google address alone does not open a passphrase account.
  if (const Account* a = c.s.account_by_google(*google))
    return json_reply(api::OAuthCallbackResponse{[&] {
      api::SessionResponse r;
      r.token = SecretString(c.w.issue_token(a->id));
      r.user = c.profile(*a);
      return r;
    }()});
  if (c.s.account_by_email(*google)) {
    return error_reply(409, "passphrase_account",
                       "an account already exists for that Google address, and it signs in with a passphrase");
  }
  // The ticket keeps the proven address on the server, so registering takes it from the store and
  // not from the client's request.
  std::string ticket = random_text(32);
  c.w.put(&VaultState::signup_tickets, ticket, *google);
  return json_reply(api::OAuthCallbackResponse{api::RegistrationRequired{SecretString(ticket), *google}});
}

Reply post_oauth_register(Ctx& c) {
  auto req = c.body<api::OAuthRegisterRequest>("OAuthRegisterRequest");
  if (!req) return std::move(req).error();
  auto it = c.s.signup_tickets.find(std::string(req->ticket.view()));
  if (it == c.s.signup_tickets.end()) return bad_request("no sign-up is waiting under that ticket");
  // Refusals up to the erase below leave the ticket in place, so a client that sent a wrong
  // registration token can try again with the same ticket.
  if (c.s.capabilities.registration_closed) return forbidden("registration is closed on this server");
  if (!registration_token_ok(c.s, req->registration_token)) return forbidden("a valid registration token is required");
  const std::string google = it->second;
  // Checked again because an account with this address may have appeared since the callback issued
  // the ticket.
  if (c.s.account_by_google(google) || c.s.account_by_email(google)) {
    return conflict("an account already exists for that Google address");
  }
  c.w.erase(&VaultState::signup_tickets, std::string(req->ticket.view()));
  Account a;
  a.id = c.w.new_id();
  a.email = google;
  a.public_key = req->public_key;
  a.encrypted_private_key = req->encrypted_private_key;
  a.google_email = google;
  const std::int64_t id = a.id;
  return c.session_for(c.w.put(&VaultState::accounts, id, std::move(a)));
}

Reply post_oauth_link(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::OAuthLinkRequest>("OAuthLinkRequest");
  if (!req) return std::move(req).error();
  auto attempt = take_attempt(c, req->state, req->app_secret);
  if (!attempt) return std::move(attempt).error();
  if (!attempt->link || attempt->user_id != c.me->id) {
    return bad_request("that authorization was not started to link this account");
  }
  // This comes before redeem_code, so a wrong hash leaves the code unused, though the attempt is
  // already gone.
  if (auto refused = check_current_hash(*c.me, req->current_auth_hash)) return *refused;
  auto google = redeem_code(c, req->code);
  if (!google) return bad_request("Google did not accept that authorization code");
  if (c.me->google_email) return conflict("this account is already linked to a Google account");
  // Both lookups may find the caller itself, as when its own email is the Google address; only a
  // different account is a conflict.
  const Account* other = c.s.account_by_google(*google);
  if (!other) other = c.s.account_by_email(*google);
  if (other && other->id != c.me->id) return conflict("that Google account belongs to another account here");
  c.my_account().google_email = *google;
  return json_reply(c.profile(*c.me));
}

Reply post_oauth_unlink(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::OAuthUnlinkRequest>("OAuthUnlinkRequest");
  if (!req) return std::move(req).error();
  if (auto refused = check_current_hash(*c.me, std::optional<SecretString>(req->current_auth_hash))) return *refused;
  if (!c.me->google_email) return conflict("no Google account is linked");
  c.my_account().google_email.reset();
  // Old tokens end before session_for issues the new one; in the other order the reply would carry
  // a token that had just been ended.
  c.w.end_tokens(c.me->id);
  return c.session_for(*c.me);
}

}  // namespace zorvic::testing::detail
