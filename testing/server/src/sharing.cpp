// User lookup, access lists, invitations and revocation.
#include "endpoints.hpp"

#include <algorithm>
#include <set>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/text.hpp"

namespace zorvic::testing::detail {

// ---- users and projects ----------------------------------------------------------

Reply get_users_lookup(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  const std::string* email = c.call.query_value("email");
  const std::string* fingerprint = c.call.query_value("fingerprint");
  if (!email || !fingerprint) return bad_request("a lookup names both email and fingerprint");
  // Configured answers come before the real lookup and skip the fingerprint comparison. An entry
  // whose answering address has no account is passed over, and the search goes on.
  for (const auto& [asked, answered] : c.s.misbehaviour.lookup_answers) {
    if (!text::equals_ascii_case_insensitive(asked, *email)) continue;
    if (const Account* other = c.s.account_by_email(answered))
      return json_reply(api::PublicUser{other->id, other->email, other->public_key});
  }
  const Account* a = c.s.account_by_email(*email);
  if (a) {
    const PublicKey served = c.served_key(*a);
    // A served key that differs from the stored one is sent out whatever fingerprint was asked
    // for. Otherwise the stored key's fingerprint must equal the one asked for, both normalized
    // first. An unknown address and a wrong fingerprint get the same reply, so the caller cannot
    // tell which one failed.
    const bool substituted = !(served == a->public_key);
    if (substituted ||
        identity::normalize_fingerprint(a->public_key.fingerprint()) == identity::normalize_fingerprint(*fingerprint)) {
      return json_reply(api::PublicUser{a->id, c.served_email(*a), served});
    }
  }
  return not_found("no account has that address and fingerprint");
}

// ---- access, invitations and revocation ---------------------------------------------

Reply get_access(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  auto owned = owned_secret(c, id);
  // The error side of the result is already a finished Reply, so it is handed on as it is.
  if (!owned) return std::move(owned).error();
  const Secret* sec = *owned;
  api::AccessView out;
  for (const auto& [uid, m] : sec->members) {
    // Relies on each member id naming an account in the store; code that removes accounts has to
    // keep that true.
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
  auto change = owner_change<api::MemberProjectChange>(c, id, "MemberProjectChange");
  if (!change) return std::move(change).error();
  auto& [sec, req] = *change;
  // Checked before the writer is used, because at() below throws for an id that is not a member.
  if (!sec->members.contains(user_id)) return not_found("that account is not a member of this secret");
  // The change goes through the writer so that the secret's key is noted and the record gets
  // written.
  c.w.change(&VaultState::secrets, id).members.at(user_id).sees_project = req.share_project;
  return no_content();
}

Reply post_invites(Ctx& c, std::int64_t id) {
  auto change = owner_change<api::InviteRequest>(c, id, "InviteRequest");
  if (!change) return std::move(change).error();
  auto& [sec, req] = *change;
  // The wrapped key in the request belongs to one version of the secret's key. A copy made for
  // version 3 is of no use once the secret is at version 4, so the owner has to fetch the secret
  // again.
  if (req.key_version != sec->key_version) return conflict("the secret's key has changed; fetch it again");
  const Account* invitee = c.s.account_by_email(req.email);
  // A missing account and a fingerprint that does not match are answered alike.
  if (!invitee || identity::normalize_fingerprint(invitee->public_key.fingerprint()) !=
                      identity::normalize_fingerprint(req.fingerprint)) {
    return not_found("no account has that address and fingerprint");
  }
  if (invitee->id == c.me->id) return bad_request("you cannot invite yourself");
  if (sec->members.contains(invitee->id)) return conflict("that person already has access");
  for (const Invite* inv : c.pending_invites_of(id)) {
    if (inv->invitee_id == invitee->id) return conflict("that person is already invited");
  }
  // Counts the inviter's open invitations across all secrets, not just this one.
  const auto pending = [&] {
    return std::count_if(c.s.invites.begin(), c.s.invites.end(),
                         [&](const auto& e) { return e.second.inviter_id == c.me->id; });
  };
  if (c.quota_reached(&api::AccountQuotas::pending_invites, pending)) {
    return forbidden("you have reached your quota of pending invitations");
  }
  Invite inv;
  // The id is drawn only after the last refusal, so a refused request uses none up.
  inv.id = c.w.new_id();
  inv.secret_id = id;
  inv.inviter_id = c.me->id;
  inv.invitee_id = invitee->id;
  inv.wrapped_key = req.wrapped_key;
  // Kept with the invitation so that post_accept can tell whether the wrapped key still fits the
  // secret.
  inv.key_version = req.key_version;
  inv.message = req.message;
  inv.share_project = req.share_project;
  inv.created_at = c.now;
  c.w.put(&VaultState::invites, inv.id, inv);
  return json_reply(api::Created{inv.id});
}

Reply delete_invite(Ctx& c, std::int64_t id, std::int64_t invite_id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  if (auto owned = owned_secret(c, id); !owned) return std::move(owned).error();
  auto it = c.s.invites.find(invite_id);
  // Owning the secret in the path is not enough: the invitation must belong to that same secret,
  // or an owner could withdraw one made for another secret.
  if (it == c.s.invites.end() || it->second.secret_id != id) return not_found("no such invitation");
  c.w.erase(&VaultState::invites, invite_id);
  return no_content();
}

Reply get_invites(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::InviteView> out;
  for (const auto& [id, inv] : c.s.invites) {
    if (inv.invitee_id != c.me->id) continue;
    // at() throws if the secret is gone, so invitations must be removed together with their
    // secret.
    const Secret& sec = c.s.secrets.at(inv.secret_id);
    const Account& inviter = *c.s.account(inv.inviter_id);
    api::InviteView v;
    v.id = inv.id;
    v.secret_name = sec.name;
    v.inviter_email = c.served_email(inviter);
    v.message = inv.message;
    v.created_at = inv.created_at;
    // The project's name is shown only if the inviter chose to share it and the secret is in a
    // project; if the project is not found, the field stays unset.
    if (inv.share_project && sec.project_id) {
      if (const Project* p = c.project(*sec.project_id)) v.project = p->name;
    }
    if (!c.s.misbehaviour.omit_inviter_keys) v.inviter_public_key = c.served_key(inviter);
    out.push_back(std::move(v));
  }
  return json_reply(out);
}

namespace {

// The invitation addressed to the signed-in account, or none.
const Invite* my_invite(const Ctx& c, std::int64_t id) {
  // Someone else's invitation looks the same as a missing one. The pointer leads into the store
  // and is invalid once that invitation is erased.
  auto it = c.s.invites.find(id);
  return it == c.s.invites.end() || it->second.invitee_id != c.me->id ? nullptr : &it->second;
}

}  // namespace

Reply post_accept(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  const Invite* inv = my_invite(c, id);
  if (!inv) return not_found("no such invitation");
  const std::int64_t secret_id = inv->secret_id;
  // An invitation made at key version 3 cannot be used once the secret is at 4. It is dropped at
  // once, since its wrapped key can no longer serve. post_revoke clears open invitations itself,
  // so this catches versions raised in other ways.
  if (inv->key_version != c.s.secrets.at(secret_id).key_version) {
    c.w.erase(&VaultState::invites, id);
    return conflict("the secret's key has changed since you were invited; ask for a new invitation");
  }
  // Must come before the erase below, because inv points into the record being erased.
  c.w.change(&VaultState::secrets, secret_id).members[c.me->id] = Membership{inv->wrapped_key, inv->share_project};
  c.w.erase(&VaultState::invites, id);
  return no_content();
}

Reply post_decline(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  // The erase below goes by id alone, so this is what keeps an account from removing another's
  // invitation.
  if (!my_invite(c, id)) return not_found("no such invitation");
  c.w.erase(&VaultState::invites, id);
  return no_content();
}

Reply post_revoke(Ctx& c, std::int64_t id, std::int64_t user_id) {
  auto change = owner_change<api::AccessRevocation>(c, id, "AccessRevocation");
  if (!change) return std::move(change).error();
  auto& [sec, req] = *change;
  if (req.key_version != sec->key_version) return conflict("the secret's key has changed; fetch it again");
  if (!sec->members.contains(user_id)) return not_found("that account is not a member of this secret");
  // One new copy for everyone who keeps access: each remaining member in the
  // shared form, the owner in the owner's form.
  std::map<std::int64_t, const api::WrappedKey*> copies;
  // The map points into req, which lives until the end of the function. emplace leaves an existing
  // entry alone and reports it, which is how a repeated user id is caught.
  for (const auto& wk : req.wrapped_keys) {
    if (!copies.emplace(wk.user_id, &wk.wrapped_key).second) return bad_request("a key copy is listed twice");
  }
  // With owner 1, members 2, 3 and 4, and 3 being revoked, keeps is {1, 2, 4}. The request must
  // bring copies for exactly these: leaving out 4 or adding 3 is a conflict, as when the member
  // list has changed since the client read it.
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
  // All refusals lie above this line, so a refused request leaves the secret as it was. From here
  // the payload, the key copies and the version change together.
  Secret& changed = c.w.change(&VaultState::secrets, id);
  changed.members.erase(user_id);
  changed.payload = req.payload;
  for (const auto& [uid, wk] : copies) {
    if (uid == changed.owner_id) {
      changed.owner_copy = *wk->owner();
    } else {
      // The sets matched, so this entry already exists: no member is added, and sees_project keeps
      // its value. The pointer is not null because the form was checked above.
      changed.members[uid].key_copy = *wk->shared();
    }
  }
  // Going from 4 to 5 makes later requests that still name version 4 fail their version check.
  changed.key_version += 1;
  changed.updated_at = c.now;
  // Open invitations carry the key wrapped for the old version, so all those for this secret go,
  // whoever they were meant for. The reply tells the owner how many.
  const auto cancelled = c.w.erase_if(&VaultState::invites, [&](const auto& e) { return e.second.secret_id == id; });
  return json_reply(api::RevokeAccessResponse{static_cast<std::uint64_t>(cancelled), changed.key_version});
}

}  // namespace zorvic::testing::detail
