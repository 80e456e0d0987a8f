// The endpoints of the vault API over the store, one file per route area
// (accounts.cpp, oauth.cpp, telemetry.cpp, projects.cpp, secrets.cpp,
// sharing.cpp), and what they share: the call being served (Ctx) and the
// refusals. service.cpp routes each call to its endpoint.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service.hpp"
#include "store.hpp"
#include "zorvic/api/account.hpp"
#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/text.hpp"

namespace zorvic::testing::detail {

// ---- replies ---------------------------------------------------------------

inline Reply unauthorized() { return error_reply(401, "unauthorized", "sign in first"); }
inline Reply bad_request(std::string message) { return error_reply(400, "invalid", std::move(message)); }
inline Reply forbidden(std::string message) { return error_reply(403, "forbidden", std::move(message)); }
inline Reply not_found(std::string message) { return error_reply(404, "not_found", std::move(message)); }
inline Reply conflict(std::string message) { return error_reply(409, "conflict", std::move(message)); }

// Why a body could not be read, without repeating any value it holds.
inline std::string describe(const json::Error& e) {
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

// An endpoint reads the store through `s` and changes it only through `w`,
// which notes what each change touches.
struct Ctx {
  const VaultState& s;
  StoreWriter& w;
  const ServerOptions& options;
  const Call& call;
  rfc3339::Instant now;
  const Account* me = nullptr;  // the signed-in account, once `signed_in` found it

  // The signed-in account, to change.
  Account& my_account() { return w.change(&VaultState::accounts, me->id); }

  // The account of the bearer token, or none.
  const Account* token_account() const {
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
    r.token = SecretString(w.issue_token(a.id));
    r.user = profile(a);
    return json_reply(r);
  }

  const Project* project(std::int64_t id) const {
    auto it = s.projects.find(id);
    return it == s.projects.end() ? nullptr : &it->second;
  }
  // The secret the signed-in account owns or holds, or none.
  const Secret* visible_secret(std::int64_t id) const {
    auto it = s.secrets.find(id);
    if (it == s.secrets.end()) return nullptr;
    const Secret& sec = it->second;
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

  // Whether the quota is set and count() (counted only then) has reached it.
  template <class Count>
  bool quota_reached(std::int64_t api::AccountQuotas::*which, Count count) const {
    return s.capabilities.quotas && count() >= (*s.capabilities.quotas).*which;
  }
  bool read_only() const { return s.capabilities.read_only; }
};

inline Reply read_only_refusal() { return forbidden("this server is read-only"); }

// The body of a change the signed-in account asks for, read as T, or the
// refusal every changing endpoint gives first, in this order: 401 when no one
// is signed in, 400 when the body does not read, 403 on a read-only server.
template <class T>
Result<T, Reply> change_body(Ctx& c, std::string_view what) {
  if (!c.signed_in()) return Err(unauthorized());
  auto req = c.body<T>(what);
  if (!req) return Err(std::move(req).error());
  if (c.read_only()) return Err(read_only_refusal());
  return std::move(*req);
}

// A text that must be an authentication hash: standard base64 of 32 bytes.
inline bool is_auth_hash(std::string_view text) { return decode_key32(text, "auth hash").ok(); }

inline bool registration_token_ok(const VaultState& s, const std::optional<SecretString>& given) {
  if (!s.capabilities.registration_token_required) return true;
  return given && s.registration_token && given->equals(*s.registration_token);
}

// ---- accounts, sessions and devices (accounts.cpp) -------------------------

Reply post_register(Ctx& c);
Reply post_login(Ctx& c);
Reply post_logout(Ctx& c);
Reply delete_sessions(Ctx& c);
Reply get_me(Ctx& c);
std::optional<Reply> check_current_hash(const Account& a, const std::optional<SecretString>& current);
Reply post_password(Ctx& c);
Reply post_server_address(Ctx& c);
Reply get_capabilities(Ctx& c);
Reply post_device_challenge(Ctx& c);
Reply post_devices(Ctx& c);

// ---- Google sign-in (oauth.cpp) --------------------------------------------

Reply post_oauth_start(Ctx& c);
Reply post_oauth_callback(Ctx& c);
Reply post_oauth_register(Ctx& c);
Reply post_oauth_link(Ctx& c);
Reply post_oauth_unlink(Ctx& c);

// ---- usage reports (telemetry.cpp) -----------------------------------------

Reply post_telemetry(Ctx& c);

// ---- projects and pictures (projects.cpp) ----------------------------------

Reply get_projects(Ctx& c);
const Project* own_project(const Ctx& c, std::int64_t id);
Reply post_projects(Ctx& c);
Reply put_project(Ctx& c, std::int64_t id);
Reply delete_project(Ctx& c, std::int64_t id);
Reply put_project_icon(Ctx& c, std::int64_t id);
Reply delete_project_icon(Ctx& c, std::int64_t id);
Reply post_project_icons(Ctx& c);

// ---- secrets (secrets.cpp) -------------------------------------------------

Reply get_secrets(Ctx& c);
Reply get_secret_keys(Ctx& c);
Reply get_secret(Ctx& c, std::int64_t id);
Result<const Secret*, Reply> owned_secret(Ctx& c, std::int64_t id);

// A change the owner makes to its secret: the secret as it is and the body,
// read as T.
template <class T>
struct OwnerChange {
  const Secret* sec;
  T req;
};

// The change's refusals are change_body's, then owned_secret's (404 when the
// caller cannot see the secret, 403 when it is only a member).
template <class T>
Result<OwnerChange<T>, Reply> owner_change(Ctx& c, std::int64_t id, std::string_view what) {
  auto req = change_body<T>(c, what);
  if (!req) return Err(std::move(req).error());
  auto owned = owned_secret(c, id);
  if (!owned) return Err(std::move(owned).error());
  return OwnerChange<T>{*owned, std::move(*req)};
}
Reply post_secrets(Ctx& c);
Reply put_secret(Ctx& c, std::int64_t id);
Reply delete_secret(Ctx& c, std::int64_t id);
Reply put_secret_project(Ctx& c, std::int64_t id);

// ---- user lookup, access, invitations and revocation (sharing.cpp) ---------

Reply get_users_lookup(Ctx& c);
Reply get_access(Ctx& c, std::int64_t id);
Reply post_member_project(Ctx& c, std::int64_t id, std::int64_t user_id);
Reply post_invites(Ctx& c, std::int64_t id);
Reply delete_invite(Ctx& c, std::int64_t id, std::int64_t invite_id);
Reply get_invites(Ctx& c);
Reply post_accept(Ctx& c, std::int64_t id);
Reply post_decline(Ctx& c, std::int64_t id);
Reply post_revoke(Ctx& c, std::int64_t id, std::int64_t user_id);

}  // namespace zorvic::testing::detail
