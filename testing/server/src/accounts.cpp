// Accounts, sessions, passphrase changes and devices.
#include "endpoints.hpp"

#include <set>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic::testing::detail {

// ---- account endpoints ------------------------------------------------------------

Reply post_register(Ctx& c) {
  // Every check comes before the first write, so a refused registration uses up no id and stores
  // nothing.
  auto req = c.body<api::RegisterRequest>("RegisterRequest");
  if (!req) return std::move(req).error();
  if (c.s.capabilities.registration_closed) return forbidden("registration is closed on this server");
  if (!registration_token_ok(c.s, req->registration_token)) return forbidden("a valid registration token is required");
  // The address is checked only for an "@"; nothing else about its form is tested here.
  if (req->email.find('@') == std::string::npos) return bad_request("that is not an e-mail address");
  if (!is_auth_hash(req->auth_hash.view())) return bad_request("auth_hash is not 32 bytes of standard base64");
  if (c.s.account_by_email(req->email)) return conflict("an account with that email already exists");
  Account a;
  a.id = c.w.new_id();
  a.email = req->email;
  a.auth_hash = std::string(req->auth_hash.view());
  a.public_key = req->public_key;
  a.encrypted_private_key = req->encrypted_private_key;
  // Read before the account is moved from, since the arguments of one call are evaluated in no
  // fixed order.
  const std::int64_t id = a.id;
  return c.session_for(c.w.put(&VaultState::accounts, id, std::move(a)));
}

Reply post_login(Ctx& c) {
  auto req = c.body<api::LoginRequest>("LoginRequest");
  if (!req) return std::move(req).error();
  if (!c.s.capabilities.password_sign_in) return forbidden("this server does not accept passphrase sign-in");
  const Account* a = c.s.account_by_email(req->email);
  // An unknown address, an account without a passphrase and a wrong hash all get the same answer,
  // so the caller cannot tell which it was. The order of the tests also keeps the null pointer and
  // the empty hash from being read.
  if (!a || !a->auth_hash || !req->auth_hash.equals(*a->auth_hash)) {
    return error_reply(401, "bad_credentials", "invalid email or password");
  }
  return c.session_for(*a);
}

Reply post_logout(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  c.w.erase(&VaultState::tokens, *c.call.bearer);
  // Challenges are keyed by session token, so an open one goes with its session.
  c.w.erase(&VaultState::challenges, *c.call.bearer);
  return no_content();
}

Reply delete_sessions(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  // The old tokens end before the new session is made; the other way round the new one could end
  // with them.
  c.w.end_tokens(c.me->id);
  return c.session_for(*c.me);
}

Reply get_me(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  return json_reply(c.profile(*c.me));
}

// The current passphrase hash a request carries, checked against the account.
std::optional<Reply> check_current_hash(const Account& a, const std::optional<SecretString>& current) {
  if (!a.auth_hash) return conflict("this account has no passphrase");
  // A missing hash is answered like a wrong one. An empty result means the hash matched and the
  // caller may go on.
  if (!current || !current->equals(*a.auth_hash))
    return error_reply(401, "bad_credentials", "that is not the current passphrase");
  return std::nullopt;
}

Reply post_password(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::PasswordChange>("PasswordChange");
  if (!req) return std::move(req).error();
  const Account& me = *c.me;
  // The account decides the form of the request: both hashes with a passphrase, neither without
  // one.
  if (me.password_login()) {
    if (!req->current_auth_hash || !req->new_auth_hash) {
      return bad_request("an account that signs in with a passphrase sends both passphrase hashes");
    }
    if (auto refused = check_current_hash(me, req->current_auth_hash)) return *refused;
    if (!is_auth_hash(req->new_auth_hash->view()))
      return bad_request("new_auth_hash is not 32 bytes of standard base64");
  } else if (req->current_auth_hash || req->new_auth_hash) {
    return bad_request("an account without a passphrase sends no passphrase hashes");
  }
  // The new copies must cover exactly the secrets the account owns, each at
  // its current key version.
  std::set<std::int64_t> owned;
  for (const auto& [id, sec] : c.s.secrets) {
    if (sec.owner_id == me.id) owned.insert(id);
  }
  std::set<std::int64_t> sent;
  for (const auto& rk : req->rewrapped_keys) {
    // Duplicates must be caught here, because the set comparison below would miss them: 5 sent
    // twice still gives {5}.
    if (!sent.insert(rk.secret_id).second) return bad_request("a secret's key is listed twice");
    if (!rk.wrapped_key.owner()) return bad_request("a re-wrapped key is not in the owner's form");
    auto it = c.s.secrets.find(rk.secret_id);
    // An unknown id and another account's secret get the same answer.
    if (it == c.s.secrets.end() || it->second.owner_id != me.id) {
      return conflict("a re-wrapped key names a secret this account does not own");
    }
    // A copy made for version 3 is refused once the secret is at version 4, as it would wrap a key
    // no longer in use.
    if (it->second.key_version != rk.key_version) return conflict("a secret's key has changed since it was listed");
  }
  // Each id sent is known to be owned by now, so a difference means one was left out: owned {4, 7}
  // against sent {4}. An account with no secrets passes with an empty list.
  if (sent != owned) return conflict("the re-wrapped keys do not cover every secret this account owns");
  // Copies are written in a second pass, after the whole list has passed, so a bad entry late in
  // the list leaves no earlier copy replaced. The key version stays, since only the wrapping
  // changes.
  for (const auto& rk : req->rewrapped_keys) {
    c.w.change(&VaultState::secrets, rk.secret_id).owner_copy = *rk.wrapped_key.owner();
  }
  Account& changed = c.my_account();
  changed.encrypted_private_key = req->encrypted_private_key;
  // Without a new hash the account stays one that has no passphrase.
  if (req->new_auth_hash) changed.auth_hash = std::string(req->new_auth_hash->view());
  c.w.end_tokens(changed.id);
  return c.session_for(changed);
}

Reply post_server_address(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::ServerAddressChange>("ServerAddressChange");
  if (!req) return std::move(req).error();
  if (auto refused = check_current_hash(*c.me, req->current_auth_hash)) return *refused;
  if (!is_auth_hash(req->new_auth_hash.view())) return bad_request("new_auth_hash is not 32 bytes of standard base64");
  // Only the hash changes here: the encrypted private key, the owner's key copies and the session
  // tokens stay as they are.
  c.my_account().auth_hash = std::string(req->new_auth_hash.view());
  return no_content();
}

Reply get_capabilities(Ctx& c) {
  // Asked before sign-in as well; a token that is sent must still be live.
  if (c.call.has_authorization && !c.signed_in()) return unauthorized();
  return json_reply(c.s.capabilities);
}

Reply post_device_challenge(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  if (!c.call.body.empty()) return bad_request("this request has no body");
  auto plain = crypto::random_array<32>();
  // Only the holder of the account's private key can open the box, so returning its content proves
  // possession of that key.
  auto box = identity::seal_to(c.me->public_key, plain, purpose::device_challenge());
  if (!box) return error_reply(500, "internal", "cannot seal a challenge to this account's key");
  // Stored under the session token, so the proof must come from the same session that asked.
  c.w.put(&VaultState::challenges, *c.call.bearer, plain);
  return json_reply(api::DeviceChallenge{std::move(*box)});
}

Reply post_devices(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::DeviceRegistration>("DeviceRegistration");
  if (!req) return std::move(req).error();
  auto it = c.s.challenges.find(*c.call.bearer);
  if (it == c.s.challenges.end()) return forbidden("ask for a challenge first");
  // Encoded before the erase, which would leave the iterator dangling.
  const std::string expected = base64::encode_url(it->second);
  c.w.erase(&VaultState::challenges, *c.call.bearer);  // one answer per challenge
  if (!req->proof.equals(expected)) return forbidden("that proof does not answer the challenge");
  auto secret = base64::decode_url(req->secret.view());
  // 32 bytes make 43 characters without padding and 44 with it, so the length test also refuses a
  // padded form.
  if (!secret || secret->size() != 32 || req->secret.view().size() != 43) {
    return bad_request("the device secret is not 32 bytes of unpadded URL-safe base64");
  }
  if (req->replaces) {
    auto old = c.s.devices.find(*req->replaces);
    // An id that is unknown or belongs to another account is passed over, and the registration
    // still goes on.
    if (old != c.s.devices.end() && old->second.user_id == c.me->id) c.w.erase(&VaultState::devices, *req->replaces);
  }
  Device d{c.w.new_id(), c.me->id, std::string(req->secret.view())};
  c.w.put(&VaultState::devices, d.id, d);
  return json_reply(api::RegisteredDevice{d.id});
}

}  // namespace zorvic::testing::detail
