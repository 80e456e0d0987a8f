#include "service.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>

#include "zorvic/api/requests.hpp"
#include "zorvic/text.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic::testing::detail {

const std::string* Call::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return &v;
  }
  return nullptr;
}

Reply error_reply(int status, std::string_view code, std::string message) {
  Reply r = json_reply(ErrorBody{std::move(message), std::string(code)}, status);
  return r;
}

Reply no_content() {
  Reply r;
  r.status = 204;
  return r;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

rfc3339::Instant Service::now() const { return rfc3339::Instant::from_system(options_.clock()); }

namespace {

// ---- replies ---------------------------------------------------------------

Reply unauthorized() { return error_reply(401, "unauthorized", "sign in first"); }
Reply bad_request(std::string message) { return error_reply(400, "invalid", std::move(message)); }
Reply forbidden(std::string message) { return error_reply(403, "forbidden", std::move(message)); }
Reply not_found(std::string message) { return error_reply(404, "not_found", std::move(message)); }
Reply conflict(std::string message) { return error_reply(409, "conflict", std::move(message)); }

// Why a body could not be read, without repeating any value it holds.
std::string describe(const json::Error& e) {
  std::string where;
  if (e.position)
    where = " at line " + std::to_string(e.position->line) + " column " + std::to_string(e.position->column);
  switch (e.kind) {
    case json::ErrorKind::invalid_type:
    case json::ErrorKind::invalid_value:
    case json::ErrorKind::unknown_variant:
    case json::ErrorKind::custom: return "a value of the wrong kind or form" + where;
    default: return e.to_string();
  }
}

// ---- the call being served ----------------------------------------------------

struct Ctx {
  VaultState& s;
  const ServerOptions& options;
  const Call& call;
  rfc3339::Instant now;
  Account* me = nullptr;  // the signed-in account, once `signed_in` found it

  // The account of the bearer token, or none.
  Account* token_account() const {
    if (!call.bearer) return nullptr;
    auto it = s.tokens.find(*call.bearer);
    return it == s.tokens.end() ? nullptr : s.account(it->second);
  }
  bool signed_in() {
    me = token_account();
    return me != nullptr;
  }

  // The body read as T by the strict reader; with canonical bodies on, it must
  // also be exactly what writing T again gives.
  template <class T>
  Result<T, Reply> body(std::string_view what) const {
    auto r = json::decode_body<T>(call.body);
    if (!r) return Err(bad_request("the body is not a valid " + std::string(what) + ": " + describe(r.error())));
    if (options.canonical_bodies && json::to_string(*r) != call.body) {
      return Err(bad_request("the body is not a " + std::string(what) +
                             " as the client writes it (compact, members in order, absent members left out or "
                             "null as each member requires)"));
    }
    return std::move(*r);
  }

  // ---- what is served about other accounts, misbehaviour included ----

  std::string served_email(const Account& a) const {
    for (const auto& [addr, served] : s.misbehaviour.served_addresses) {
      if (text::equals_ascii_case_insensitive(addr, a.email)) return served;
    }
    return a.email;
  }
  bool hidden(const Account& a) const {
    for (const std::string& addr : s.misbehaviour.hidden_members) {
      if (text::equals_ascii_case_insensitive(addr, a.email)) return true;
    }
    return false;
  }
  PublicKey served_key(const Account& a) const {
    for (const auto& [addr, key] : s.misbehaviour.substituted_keys) {
      if (text::equals_ascii_case_insensitive(addr, a.email)) return key;
    }
    return a.public_key;
  }

  api::UserProfile profile(const Account& a) const {
    api::UserProfile p;
    p.id = a.id;
    p.email = a.email;
    p.public_key = a.public_key;
    p.encrypted_private_key = a.encrypted_private_key;
    p.password_login = a.password_login();
    p.google_email = a.google_email;
    return p;
  }
  Reply session_for(const Account& a) {
    api::SessionResponse r;
    r.token = SecretString(s.issue_token(a.id));
    r.user = profile(a);
    return json_reply(r);
  }

  const Project* project(std::int64_t id) const {
    auto it = s.projects.find(id);
    return it == s.projects.end() ? nullptr : &it->second;
  }
  // The secret the signed-in account owns or holds, or none.
  Secret* visible_secret(std::int64_t id) const {
    auto it = s.secrets.find(id);
    if (it == s.secrets.end()) return nullptr;
    Secret& sec = it->second;
    if (sec.owner_id != me->id && !sec.members.contains(me->id)) return nullptr;
    return &sec;
  }

  api::WrappedKey key_copy_for(const Secret& sec, std::int64_t viewer) const {
    const bool owner = sec.owner_id == viewer;
    if (s.misbehaviour.key_copies_in_wrong_form) {
      if (owner) {
        auto eph = crypto::random_array<32>();
        return api::WrappedKey::shared_copy(
            SealedBox{PublicKey(std::span<const std::uint8_t, 32>(eph)), sec.owner_copy});
      }
      return api::WrappedKey::owner_copy(sec.members.at(viewer).key_copy.sealed);
    }
    if (owner) return api::WrappedKey::owner_copy(sec.owner_copy);
    return api::WrappedKey::shared_copy(sec.members.at(viewer).key_copy);
  }

  std::optional<api::SecretProject> project_for(const Secret& sec, std::int64_t viewer) const {
    if (!sec.project_id) return std::nullopt;
    const Project* p = project(*sec.project_id);
    if (!p) return std::nullopt;
    if (sec.owner_id == viewer) return api::SecretProject{api::OwnProject{p->id, p->name, p->icon}};
    if (sec.members.at(viewer).sees_project) return api::SecretProject{api::SharedProject{p->name, p->icon}};
    return std::nullopt;
  }

  std::vector<const Invite*> pending_invites_of(std::int64_t secret_id) const {
    std::vector<const Invite*> out;
    for (const auto& [id, inv] : s.invites) {
      if (inv.secret_id == secret_id) out.push_back(&inv);
    }
    return out;
  }

  api::SecretView view(const Secret& sec, std::int64_t viewer) const {
    api::SecretView v;
    v.id = sec.id;
    v.name = sec.name;
    const Account* owner = s.account(sec.owner_id);
    v.owner_email = sec.owner_id == viewer ? owner->email : served_email(*owner);
    v.is_owner = sec.owner_id == viewer;
    v.payload = sec.payload;
    v.wrapped_key = key_copy_for(sec, viewer);
    v.updated_at = sec.updated_at;
    v.key_version = sec.key_version;
    v.project = project_for(sec, viewer);
    if (v.is_owner) {
      api::SharingSummary sharing;
      for (const auto& [uid, m] : sec.members) sharing.members.push_back(served_email(*s.account(uid)));
      for (const Invite* inv : pending_invites_of(sec.id)) {
        sharing.invited.push_back(served_email(*s.account(inv->invitee_id)));
      }
      v.sharing = std::move(sharing);
    }
    return v;
  }

  bool quota_reached(std::int64_t api::AccountQuotas::*which, std::int64_t count) const {
    return s.capabilities.quotas && count >= (*s.capabilities.quotas).*which;
  }
  bool read_only() const { return s.capabilities.read_only; }
};

Reply read_only_refusal() { return forbidden("this server is read-only"); }

// A text that must be an authentication hash: standard base64 of 32 bytes.
bool is_auth_hash(std::string_view text) { return decode_key32(text, "auth hash").ok(); }

bool registration_token_ok(const VaultState& s, const std::optional<SecretString>& given) {
  if (!s.capabilities.registration_token_required) return true;
  return given && s.registration_token && given->equals(*s.registration_token);
}

// ---- account endpoints ------------------------------------------------------------

Reply post_register(Ctx& c) {
  auto req = c.body<api::RegisterRequest>("RegisterRequest");
  if (!req) return std::move(req).error();
  if (c.s.capabilities.registration_closed) return forbidden("registration is closed on this server");
  if (!registration_token_ok(c.s, req->registration_token)) return forbidden("a valid registration token is required");
  if (req->email.find('@') == std::string::npos) return bad_request("that is not an e-mail address");
  if (!is_auth_hash(req->auth_hash.view())) return bad_request("auth_hash is not 32 bytes of standard base64");
  if (c.s.account_by_email(req->email)) return conflict("an account with that email already exists");
  Account a;
  a.id = c.s.new_id();
  a.email = req->email;
  a.auth_hash = std::string(req->auth_hash.view());
  a.public_key = req->public_key;
  a.encrypted_private_key = req->encrypted_private_key;
  auto& stored = c.s.accounts[a.id] = std::move(a);
  return c.session_for(stored);
}

Reply post_login(Ctx& c) {
  auto req = c.body<api::LoginRequest>("LoginRequest");
  if (!req) return std::move(req).error();
  if (!c.s.capabilities.password_sign_in) return forbidden("this server does not accept passphrase sign-in");
  Account* a = c.s.account_by_email(req->email);
  if (!a || !a->auth_hash || !req->auth_hash.equals(*a->auth_hash)) {
    return error_reply(401, "bad_credentials", "invalid email or password");
  }
  return c.session_for(*a);
}

Reply post_logout(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  c.s.tokens.erase(*c.call.bearer);
  c.s.challenges.erase(*c.call.bearer);
  return no_content();
}

Reply delete_sessions(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  c.s.end_tokens(c.me->id);
  return c.session_for(*c.me);
}

Reply get_me(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  return json_reply(c.profile(*c.me));
}

// The current passphrase hash a request carries, checked against the account.
std::optional<Reply> check_current_hash(const Account& a, const std::optional<SecretString>& current) {
  if (!a.auth_hash) return conflict("this account has no passphrase");
  if (!current || !current->equals(*a.auth_hash))
    return error_reply(401, "bad_credentials", "that is not the current passphrase");
  return std::nullopt;
}

Reply post_password(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::PasswordChange>("PasswordChange");
  if (!req) return std::move(req).error();
  Account& me = *c.me;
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
    if (!sent.insert(rk.secret_id).second) return bad_request("a secret's key is listed twice");
    if (!rk.wrapped_key.owner()) return bad_request("a re-wrapped key is not in the owner's form");
    auto it = c.s.secrets.find(rk.secret_id);
    if (it == c.s.secrets.end() || it->second.owner_id != me.id) {
      return conflict("a re-wrapped key names a secret this account does not own");
    }
    if (it->second.key_version != rk.key_version) return conflict("a secret's key has changed since it was listed");
  }
  if (sent != owned) return conflict("the re-wrapped keys do not cover every secret this account owns");
  for (const auto& rk : req->rewrapped_keys) c.s.secrets[rk.secret_id].owner_copy = *rk.wrapped_key.owner();
  me.encrypted_private_key = req->encrypted_private_key;
  if (req->new_auth_hash) me.auth_hash = std::string(req->new_auth_hash->view());
  c.s.end_tokens(me.id);
  return c.session_for(me);
}

Reply post_server_address(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::ServerAddressChange>("ServerAddressChange");
  if (!req) return std::move(req).error();
  if (auto refused = check_current_hash(*c.me, req->current_auth_hash)) return *refused;
  if (!is_auth_hash(req->new_auth_hash.view())) return bad_request("new_auth_hash is not 32 bytes of standard base64");
  c.me->auth_hash = std::string(req->new_auth_hash.view());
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
  auto box = identity::seal_to(c.me->public_key, plain, purpose::device_challenge());
  if (!box) return error_reply(500, "internal", "cannot seal a challenge to this account's key");
  c.s.challenges[*c.call.bearer] = plain;
  return json_reply(api::DeviceChallenge{std::move(*box)});
}

Reply post_devices(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::DeviceRegistration>("DeviceRegistration");
  if (!req) return std::move(req).error();
  auto it = c.s.challenges.find(*c.call.bearer);
  if (it == c.s.challenges.end()) return forbidden("ask for a challenge first");
  const std::string expected = base64::encode_url(it->second);
  c.s.challenges.erase(it);  // one answer per challenge
  if (!req->proof.equals(expected)) return forbidden("that proof does not answer the challenge");
  auto secret = base64::decode_url(req->secret.view());
  if (!secret || secret->size() != 32 || req->secret.view().size() != 43) {
    return bad_request("the device secret is not 32 bytes of unpadded URL-safe base64");
  }
  if (req->replaces) {
    auto old = c.s.devices.find(*req->replaces);
    if (old != c.s.devices.end() && old->second.user_id == c.me->id) c.s.devices.erase(old);
  }
  Device d{c.s.new_id(), c.me->id, std::string(req->secret.view())};
  c.s.devices[d.id] = d;
  return json_reply(api::RegisteredDevice{d.id});
}

// ---- Google sign-in without Google ----------------------------------------------

std::string random_text(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  crypto::random_bytes(b);
  return base64::encode_url(b);
}

bool is_loopback_callback(std::string_view uri) {
  constexpr std::string_view head = "http://127.0.0.1:";
  constexpr std::string_view tail = "/callback";
  if (!uri.starts_with(head) || !uri.ends_with(tail) || uri.size() <= head.size() + tail.size()) return false;
  auto port = uri.substr(head.size(), uri.size() - head.size() - tail.size());
  if (port.size() > 5 || port.front() == '0') return false;
  return std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

Reply post_oauth_start(Ctx& c) {
  auto req = c.body<api::OAuthStartRequest>("OAuthStartRequest");
  if (!req) return std::move(req).error();
  const bool link = req->purpose == api::OAuthPurpose::link;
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
  const auto digest =
      crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(a.code_verifier.data()), a.code_verifier.size()));
  api::OAuthStartResponse r;
  r.client_id = "zorvic-test-server.apps.example";
  r.state = a.state;
  r.nonce = random_text(16);
  r.code_challenge = base64::encode_url(digest);
  r.app_secret = SecretString(a.app_secret);
  c.s.oauth_attempts[a.state] = std::move(a);
  return json_reply(r);
}

// The attempt named by state and app secret, used up whatever comes of it; or
// the refusal that says why not.
Result<OAuthAttempt, Reply> take_attempt(Ctx& c, std::string_view state, const SecretString& app_secret) {
  auto it = c.s.oauth_attempts.find(std::string(state));
  if (it == c.s.oauth_attempts.end()) return Err(bad_request("no sign-in was started with that state"));
  OAuthAttempt a = std::move(it->second);
  c.s.oauth_attempts.erase(it);
  if (!app_secret.equals(a.app_secret)) return Err(bad_request("the app secret does not belong to that sign-in"));
  return a;
}

// The Google address an authorization code stands for (used up), or none.
std::optional<std::string> redeem_code(Ctx& c, const SecretString& code) {
  auto it = c.s.google_codes.find(std::string(code.view()));
  if (it == c.s.google_codes.end()) return std::nullopt;
  std::string email = std::move(it->second);
  c.s.google_codes.erase(it);
  return email;
}

Reply post_oauth_callback(Ctx& c) {
  auto req = c.body<api::OAuthCallbackRequest>("OAuthCallbackRequest");
  if (!req) return std::move(req).error();
  auto attempt = take_attempt(c, req->state, req->app_secret);
  if (!attempt) return std::move(attempt).error();
  if (attempt->link) return bad_request("that authorization was started to link an account");
  auto google = redeem_code(c, req->code);
  if (!google) return bad_request("Google did not accept that authorization code");
  if (const Account* a = c.s.account_by_google(*google))
    return json_reply(api::OAuthCallbackResponse{[&] {
      api::SessionResponse r;
      r.token = SecretString(c.s.issue_token(a->id));
      r.user = c.profile(*a);
      return r;
    }()});
  if (c.s.account_by_email(*google)) {
    return error_reply(409, "passphrase_account",
                       "an account already exists for that Google address, and it signs in with a passphrase");
  }
  std::string ticket = random_text(32);
  c.s.signup_tickets[ticket] = *google;
  return json_reply(api::OAuthCallbackResponse{api::RegistrationRequired{SecretString(ticket), *google}});
}

Reply post_oauth_register(Ctx& c) {
  auto req = c.body<api::OAuthRegisterRequest>("OAuthRegisterRequest");
  if (!req) return std::move(req).error();
  auto it = c.s.signup_tickets.find(std::string(req->ticket.view()));
  if (it == c.s.signup_tickets.end()) return bad_request("no sign-up is waiting under that ticket");
  if (c.s.capabilities.registration_closed) return forbidden("registration is closed on this server");
  if (!registration_token_ok(c.s, req->registration_token)) return forbidden("a valid registration token is required");
  const std::string google = it->second;
  if (c.s.account_by_google(google) || c.s.account_by_email(google)) {
    return conflict("an account already exists for that Google address");
  }
  c.s.signup_tickets.erase(it);
  Account a;
  a.id = c.s.new_id();
  a.email = google;
  a.public_key = req->public_key;
  a.encrypted_private_key = req->encrypted_private_key;
  a.google_email = google;
  auto& stored = c.s.accounts[a.id] = std::move(a);
  return c.session_for(stored);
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
  if (auto refused = check_current_hash(*c.me, req->current_auth_hash)) return *refused;
  auto google = redeem_code(c, req->code);
  if (!google) return bad_request("Google did not accept that authorization code");
  if (c.me->google_email) return conflict("this account is already linked to a Google account");
  const Account* other = c.s.account_by_google(*google);
  if (!other) other = c.s.account_by_email(*google);
  if (other && other->id != c.me->id) return conflict("that Google account belongs to another account here");
  c.me->google_email = *google;
  return json_reply(c.profile(*c.me));
}

Reply post_oauth_unlink(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::OAuthUnlinkRequest>("OAuthUnlinkRequest");
  if (!req) return std::move(req).error();
  if (auto refused = check_current_hash(*c.me, std::optional<SecretString>(req->current_auth_hash))) return *refused;
  if (!c.me->google_email) return conflict("no Google account is linked");
  c.me->google_email.reset();
  c.s.end_tokens(c.me->id);
  return c.session_for(*c.me);
}

Reply post_telemetry(Ctx& c) {
  if (c.call.has_authorization) return bad_request("usage reports are taken only without an authorization");
  auto batch = json::parse(c.call.body);
  if (!batch) return bad_request("the body is not JSON: " + describe(batch.error()));
  const json::Value* id = batch->find("install_id");
  const json::Value* events = batch->find("events");
  const json::Value* crashes = batch->find("crashes");
  if (!id || !id->as_string() || !events || !events->as_array() || !crashes || !crashes->as_array()) {
    return bad_request("a batch is an object with install_id, events and crashes");
  }
  c.s.telemetry.push_back(c.call.body);
  return no_content();
}

// ---- users and projects ----------------------------------------------------------

Reply get_users_lookup(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  const std::string* email = c.call.query_value("email");
  const std::string* fingerprint = c.call.query_value("fingerprint");
  if (!email || !fingerprint) return bad_request("a lookup names both email and fingerprint");
  for (const auto& [asked, answered] : c.s.misbehaviour.lookup_answers) {
    if (!text::equals_ascii_case_insensitive(asked, *email)) continue;
    if (const Account* other = c.s.account_by_email(answered))
      return json_reply(api::PublicUser{other->id, other->email, other->public_key});
  }
  const Account* a = c.s.account_by_email(*email);
  if (a) {
    const PublicKey served = c.served_key(*a);
    const bool substituted = !(served == a->public_key);
    if (substituted ||
        identity::normalize_fingerprint(a->public_key.fingerprint()) == identity::normalize_fingerprint(*fingerprint)) {
      return json_reply(api::PublicUser{a->id, c.served_email(*a), served});
    }
  }
  return not_found("no account has that address and fingerprint");
}

std::int64_t secret_count(const VaultState& s, std::int64_t project_id) {
  return std::count_if(s.secrets.begin(), s.secrets.end(),
                       [&](const auto& e) { return e.second.project_id == project_id; });
}

Reply get_projects(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::ProjectView> out;
  for (const auto& [id, p] : c.s.projects) {
    if (p.owner_id == c.me->id) out.push_back(api::ProjectView{p.id, p.name, secret_count(c.s, p.id), p.icon});
  }
  return json_reply(out);
}

bool name_taken(const VaultState& s, std::int64_t owner, std::string_view name, std::int64_t except = 0) {
  return std::any_of(s.projects.begin(), s.projects.end(), [&](const auto& e) {
    return e.second.owner_id == owner && e.first != except && text::equals_ascii_case_insensitive(e.second.name, name);
  });
}

// The signed-in account's own project, or none.
Project* own_project(Ctx& c, std::int64_t id) {
  auto it = c.s.projects.find(id);
  return it == c.s.projects.end() || it->second.owner_id != c.me->id ? nullptr : &it->second;
}

Reply post_projects(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::ProjectName>("ProjectName");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  if (req->name.empty()) return bad_request("a project needs a name");
  if (name_taken(c.s, c.me->id, req->name)) return conflict("you already have a project with that name");
  const auto count = std::count_if(c.s.projects.begin(), c.s.projects.end(),
                                   [&](const auto& e) { return e.second.owner_id == c.me->id; });
  if (c.quota_reached(&api::AccountQuotas::projects, count)) return forbidden("you have reached your project quota");
  Project p{c.s.new_id(), c.me->id, req->name, std::nullopt};
  c.s.projects[p.id] = p;
  return json_reply(api::Created{p.id});
}

Reply put_project(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::ProjectName>("ProjectName");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  Project* p = own_project(c, id);
  if (!p) return not_found("no such project");
  if (req->name.empty()) return bad_request("a project needs a name");
  if (name_taken(c.s, c.me->id, req->name, id)) return conflict("you already have a project with that name");
  p->name = req->name;
  return no_content();
}

Reply delete_project(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  if (!own_project(c, id)) return not_found("no such project");
  for (auto& [sid, sec] : c.s.secrets) {
    if (sec.project_id == id) sec.project_id.reset();
  }
  c.s.projects.erase(id);
  return no_content();
}

Reply put_project_icon(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::IconUpload>("IconUpload");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  Project* p = own_project(c, id);
  if (!p) return not_found("no such project");
  if (!project_icon::check_project_icon_png(req->png))
    return bad_request("that is not a project picture this server keeps");
  std::string hash = api::project_icon_hash(req->png);
  c.s.icons[hash] = req->png;
  p->icon = hash;
  return json_reply(api::ProjectIconSet{hash});
}

Reply delete_project_icon(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  Project* p = own_project(c, id);
  if (!p) return not_found("no such project");
  p->icon.reset();
  return no_content();
}

Reply post_project_icons(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::IconRequest>("IconRequest");
  if (!req) return std::move(req).error();
  // The pictures of the account's own projects and of the projects it is
  // shown on secrets shared with it.
  std::set<std::string> visible;
  for (const auto& [id, p] : c.s.projects) {
    if (p.icon && p.owner_id == c.me->id) visible.insert(*p.icon);
  }
  for (const auto& [id, sec] : c.s.secrets) {
    auto m = sec.members.find(c.me->id);
    if (m == sec.members.end() || !m->second.sees_project || !sec.project_id) continue;
    if (const Project* p = c.project(*sec.project_id); p && p->icon) visible.insert(*p->icon);
  }
  std::vector<api::ProjectIcon> out;
  std::set<std::string> sent;
  for (const auto& h : req->hashes) {
    if (!visible.contains(h) || !sent.insert(h).second) continue;
    auto it = c.s.icons.find(h);
    if (it != c.s.icons.end()) out.push_back(api::ProjectIcon{h, it->second});
  }
  return json_reply(out);
}

// ---- secrets ------------------------------------------------------------------

Reply get_secrets(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::SecretView> out;
  for (const auto& [id, sec] : c.s.secrets) {
    if (sec.owner_id == c.me->id || sec.members.contains(c.me->id)) out.push_back(c.view(sec, c.me->id));
  }
  return json_reply(out);
}

Reply get_secret_keys(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::SecretKeyView> out;
  for (const auto& [id, sec] : c.s.secrets) {
    if (sec.owner_id != c.me->id && !sec.members.contains(c.me->id)) continue;
    out.push_back(
        api::SecretKeyView{sec.id, sec.name, sec.key_version, sec.owner_id == c.me->id, c.key_copy_for(sec, c.me->id)});
  }
  return json_reply(out);
}

Reply get_secret(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  const Secret* sec = c.visible_secret(id);
  if (!sec) return not_found("no such secret");
  return json_reply(c.view(*sec, c.me->id));
}

// The secret the signed-in account owns, or the refusal: 404 when it cannot
// see it, 403 when it only holds it as a member.
Result<Secret*, Reply> owned_secret(Ctx& c, std::int64_t id) {
  Secret* sec = c.visible_secret(id);
  if (!sec) return Err(not_found("no such secret"));
  if (sec->owner_id != c.me->id) return Err(forbidden("only the owner can change this secret"));
  return sec;
}

Reply post_secrets(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::NewSecret>("NewSecret");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  if (!req->wrapped_key.owner()) return bad_request("a new secret's key copy is in the owner's form");
  if (req->project_id && !own_project(c, *req->project_id)) return not_found("no such project");
  const auto owned = std::count_if(c.s.secrets.begin(), c.s.secrets.end(),
                                   [&](const auto& e) { return e.second.owner_id == c.me->id; });
  if (c.quota_reached(&api::AccountQuotas::secrets, owned)) return forbidden("you have reached your secret quota");
  Secret sec;
  sec.id = c.s.new_id();
  sec.owner_id = c.me->id;
  sec.name = req->name;
  sec.payload = req->payload;
  sec.owner_copy = *req->wrapped_key.owner();
  sec.project_id = req->project_id;
  sec.updated_at = c.now;
  const std::int64_t new_id = sec.id;
  c.s.secrets[new_id] = std::move(sec);
  return json_reply(api::Created{new_id});
}

Reply put_secret(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::SecretUpdate>("SecretUpdate");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  auto owned = owned_secret(c, id);
  if (!owned) return std::move(owned).error();
  Secret* sec = *owned;
  if (req->key_version != sec->key_version) return conflict("the secret's key has changed; fetch it again");
  const std::int64_t* to = req->project.project_id();
  if (to && !own_project(c, *to)) return not_found("no such project");
  sec->name = req->name;
  sec->payload = req->payload;
  if (to) {
    sec->project_id = *to;
  } else if (std::holds_alternative<api::ProjectAssignment::Clear>(req->project.value)) {
    sec->project_id.reset();
  }
  sec->updated_at = c.now;
  return no_content();
}

Reply delete_secret(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  Secret* sec = c.visible_secret(id);
  if (!sec) return not_found("no such secret");
  if (sec->owner_id != c.me->id) {
    sec->members.erase(c.me->id);  // a member only leaves
    return no_content();
  }
  std::erase_if(c.s.invites, [&](const auto& e) { return e.second.secret_id == id; });
  c.s.secrets.erase(id);
  return no_content();
}

Reply put_secret_project(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::SecretMove>("SecretMove");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  auto owned = owned_secret(c, id);
  if (!owned) return std::move(owned).error();
  Secret* sec = *owned;
  if (req->project_id && !own_project(c, *req->project_id)) return not_found("no such project");
  sec->project_id = req->project_id;
  return no_content();
}

// ---- access, invitations and revocation ---------------------------------------------

Reply get_access(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto owned = owned_secret(c, id);
  if (!owned) return std::move(owned).error();
  Secret* sec = *owned;
  api::AccessView out;
  for (const auto& [uid, m] : sec->members) {
    const Account& a = *c.s.account(uid);
    if (c.hidden(a)) continue;
    out.members.push_back(api::Member{uid, c.served_email(a), c.served_key(a), m.sees_project});
  }
  for (const Invite* inv : c.pending_invites_of(id)) {
    out.invites.push_back(api::PendingInvite{inv->id, c.served_email(*c.s.account(inv->invitee_id)), inv->created_at});
  }
  return json_reply(out);
}

Reply post_member_project(Ctx& c, std::int64_t id, std::int64_t user_id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::MemberProjectChange>("MemberProjectChange");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  auto owned = owned_secret(c, id);
  if (!owned) return std::move(owned).error();
  Secret* sec = *owned;
  auto m = sec->members.find(user_id);
  if (m == sec->members.end()) return not_found("that account is not a member of this secret");
  m->second.sees_project = req->share_project;
  return no_content();
}

Reply post_invites(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::InviteRequest>("InviteRequest");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  auto owned = owned_secret(c, id);
  if (!owned) return std::move(owned).error();
  Secret* sec = *owned;
  if (req->key_version != sec->key_version) return conflict("the secret's key has changed; fetch it again");
  const Account* invitee = c.s.account_by_email(req->email);
  if (!invitee || identity::normalize_fingerprint(invitee->public_key.fingerprint()) !=
                      identity::normalize_fingerprint(req->fingerprint)) {
    return not_found("no account has that address and fingerprint");
  }
  if (invitee->id == c.me->id) return bad_request("you cannot invite yourself");
  if (sec->members.contains(invitee->id)) return conflict("that person already has access");
  for (const Invite* inv : c.pending_invites_of(id)) {
    if (inv->invitee_id == invitee->id) return conflict("that person is already invited");
  }
  const auto pending = std::count_if(c.s.invites.begin(), c.s.invites.end(),
                                     [&](const auto& e) { return e.second.inviter_id == c.me->id; });
  if (c.quota_reached(&api::AccountQuotas::pending_invites, pending)) {
    return forbidden("you have reached your quota of pending invitations");
  }
  Invite inv;
  inv.id = c.s.new_id();
  inv.secret_id = id;
  inv.inviter_id = c.me->id;
  inv.invitee_id = invitee->id;
  inv.wrapped_key = req->wrapped_key;
  inv.key_version = req->key_version;
  inv.message = req->message;
  inv.share_project = req->share_project;
  inv.created_at = c.now;
  c.s.invites[inv.id] = inv;
  return json_reply(api::Created{inv.id});
}

Reply delete_invite(Ctx& c, std::int64_t id, std::int64_t invite_id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  if (auto owned = owned_secret(c, id); !owned) return std::move(owned).error();
  auto it = c.s.invites.find(invite_id);
  if (it == c.s.invites.end() || it->second.secret_id != id) return not_found("no such invitation");
  c.s.invites.erase(it);
  return no_content();
}

Reply get_invites(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::InviteView> out;
  for (const auto& [id, inv] : c.s.invites) {
    if (inv.invitee_id != c.me->id) continue;
    const Secret& sec = c.s.secrets.at(inv.secret_id);
    const Account& inviter = *c.s.account(inv.inviter_id);
    api::InviteView v;
    v.id = inv.id;
    v.secret_name = sec.name;
    v.inviter_email = c.served_email(inviter);
    v.message = inv.message;
    v.created_at = inv.created_at;
    if (inv.share_project && sec.project_id) {
      if (const Project* p = c.project(*sec.project_id)) v.project = p->name;
    }
    if (!c.s.misbehaviour.omit_inviter_keys) v.inviter_public_key = c.served_key(inviter);
    out.push_back(std::move(v));
  }
  return json_reply(out);
}

// The invitation addressed to the signed-in account, or none.
std::map<std::int64_t, Invite>::iterator my_invite(Ctx& c, std::int64_t id) {
  auto it = c.s.invites.find(id);
  if (it != c.s.invites.end() && it->second.invitee_id != c.me->id) return c.s.invites.end();
  return it;
}

Reply post_accept(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  auto it = my_invite(c, id);
  if (it == c.s.invites.end()) return not_found("no such invitation");
  Secret& sec = c.s.secrets.at(it->second.secret_id);
  if (it->second.key_version != sec.key_version) {
    c.s.invites.erase(it);
    return conflict("the secret's key has changed since you were invited; ask for a new invitation");
  }
  sec.members[c.me->id] = Membership{it->second.wrapped_key, it->second.share_project};
  c.s.invites.erase(it);
  return no_content();
}

Reply post_decline(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto it = my_invite(c, id);
  if (it == c.s.invites.end()) return not_found("no such invitation");
  c.s.invites.erase(it);
  return no_content();
}

Reply post_revoke(Ctx& c, std::int64_t id, std::int64_t user_id) {
  if (!c.signed_in()) return unauthorized();
  auto req = c.body<api::AccessRevocation>("AccessRevocation");
  if (!req) return std::move(req).error();
  if (c.read_only()) return read_only_refusal();
  auto owned = owned_secret(c, id);
  if (!owned) return std::move(owned).error();
  Secret* sec = *owned;
  if (req->key_version != sec->key_version) return conflict("the secret's key has changed; fetch it again");
  if (!sec->members.contains(user_id)) return not_found("that account is not a member of this secret");
  // One new copy for everyone who keeps access: each remaining member in the
  // shared form, the owner in the owner's form.
  std::map<std::int64_t, const api::WrappedKey*> copies;
  for (const auto& wk : req->wrapped_keys) {
    if (!copies.emplace(wk.user_id, &wk.wrapped_key).second) return bad_request("a key copy is listed twice");
  }
  std::set<std::int64_t> keeps{sec->owner_id};
  for (const auto& [uid, m] : sec->members) {
    if (uid != user_id) keeps.insert(uid);
  }
  std::set<std::int64_t> sent;
  for (const auto& [uid, wk] : copies) sent.insert(uid);
  if (sent != keeps) return conflict("the new key copies do not match who keeps access");
  for (const auto& [uid, wk] : copies) {
    const bool form_ok = uid == sec->owner_id ? wk->owner() != nullptr : wk->shared() != nullptr;
    if (!form_ok) return bad_request("a key copy is in the wrong form for its holder");
  }
  sec->members.erase(user_id);
  sec->payload = req->payload;
  for (const auto& [uid, wk] : copies) {
    if (uid == sec->owner_id) {
      sec->owner_copy = *wk->owner();
    } else {
      sec->members[uid].key_copy = *wk->shared();
    }
  }
  sec->key_version += 1;
  sec->updated_at = c.now;
  const auto cancelled = std::erase_if(c.s.invites, [&](const auto& e) { return e.second.secret_id == id; });
  return json_reply(api::RevokeAccessResponse{static_cast<std::uint64_t>(cancelled), sec->key_version});
}

// ---- routing ------------------------------------------------------------------

// A path segment that stands for an id: a decimal signed 64-bit integer with
// no plus sign and no leading zero.
std::optional<std::int64_t> parse_id(std::string_view s) {
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

using Handler = std::function<Reply(Ctx&, const std::vector<std::int64_t>&)>;

struct RouteEntry {
  std::string_view method;
  std::vector<std::string_view> pattern;  // "#" stands for an id
  Handler handler;
};

template <class F>
Handler h0(F f) {
  return [f](Ctx& c, const std::vector<std::int64_t>&) { return f(c); };
}
template <class F>
Handler h1(F f) {
  return [f](Ctx& c, const std::vector<std::int64_t>& ids) { return f(c, ids[0]); };
}
template <class F>
Handler h2(F f) {
  return [f](Ctx& c, const std::vector<std::int64_t>& ids) { return f(c, ids[0], ids[1]); };
}

const std::vector<RouteEntry>& routes() {
  static const std::vector<RouteEntry> table = {
      {"POST", {"register"}, h0(post_register)},
      {"POST", {"login"}, h0(post_login)},
      {"POST", {"logout"}, h0(post_logout)},
      {"DELETE", {"sessions"}, h0(delete_sessions)},
      {"GET", {"me"}, h0(get_me)},
      {"POST", {"password"}, h0(post_password)},
      {"POST", {"account", "server-address"}, h0(post_server_address)},
      {"GET", {"capabilities"}, h0(get_capabilities)},
      {"POST", {"devices", "challenge"}, h0(post_device_challenge)},
      {"POST", {"devices"}, h0(post_devices)},
      {"POST", {"oauth", "start"}, h0(post_oauth_start)},
      {"POST", {"oauth", "callback"}, h0(post_oauth_callback)},
      {"POST", {"oauth", "register"}, h0(post_oauth_register)},
      {"POST", {"oauth", "link"}, h0(post_oauth_link)},
      {"POST", {"oauth", "unlink"}, h0(post_oauth_unlink)},
      {"POST", {"telemetry"}, h0(post_telemetry)},
      {"GET", {"users", "lookup"}, h0(get_users_lookup)},
      {"GET", {"projects"}, h0(get_projects)},
      {"POST", {"projects"}, h0(post_projects)},
      {"PUT", {"projects", "#"}, h1(put_project)},
      {"DELETE", {"projects", "#"}, h1(delete_project)},
      {"PUT", {"projects", "#", "icon"}, h1(put_project_icon)},
      {"DELETE", {"projects", "#", "icon"}, h1(delete_project_icon)},
      {"POST", {"project-icons"}, h0(post_project_icons)},
      {"GET", {"secrets"}, h0(get_secrets)},
      {"GET", {"secrets", "keys"}, h0(get_secret_keys)},
      {"POST", {"secrets"}, h0(post_secrets)},
      {"GET", {"secrets", "#"}, h1(get_secret)},
      {"PUT", {"secrets", "#"}, h1(put_secret)},
      {"DELETE", {"secrets", "#"}, h1(delete_secret)},
      {"PUT", {"secrets", "#", "project"}, h1(put_secret_project)},
      {"GET", {"secrets", "#", "access"}, h1(get_access)},
      {"POST", {"secrets", "#", "access", "#", "project"}, h2(post_member_project)},
      {"POST", {"secrets", "#", "access", "#", "revoke"}, h2(post_revoke)},
      {"POST", {"secrets", "#", "invites"}, h1(post_invites)},
      {"DELETE", {"secrets", "#", "invites", "#"}, h2(delete_invite)},
      {"GET", {"invites"}, h0(get_invites)},
      {"POST", {"invites", "#", "accept"}, h1(post_accept)},
      {"POST", {"invites", "#", "decline"}, h1(post_decline)},
  };
  return table;
}

}  // namespace

Reply Service::handle(const Call& call) {
  Ctx ctx{s_, options_, call, now()};
  const auto segments = split_path(call.path);
  if (call.method == "GET" && segments.size() == 1 && segments[0] == "health") return json_reply(s_.health);
  if (segments.empty() || segments[0] != "api") return not_found("no such endpoint");
  const std::span<const std::string> rest(segments.begin() + 1, segments.end());
  bool path_known = false;
  for (const auto& route : routes()) {
    if (route.pattern.size() != rest.size()) continue;
    std::vector<std::int64_t> ids;
    bool match = true;
    for (std::size_t i = 0; i < rest.size() && match; ++i) {
      if (route.pattern[i] == "#") {
        auto id = parse_id(rest[i]);
        if (id) ids.push_back(*id);
        match = id.has_value();
      } else {
        match = route.pattern[i] == rest[i];
      }
    }
    if (!match) continue;
    path_known = true;
    if (route.method == call.method) return route.handler(ctx, ids);
  }
  if (path_known) return error_reply(405, "method_not_allowed", "that method is not allowed here");
  return not_found("no such endpoint");
}

}  // namespace zorvic::testing::detail
