// Secrets: listing, creating, changing, moving and deleting.
#include "endpoints.hpp"

#include <algorithm>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"

namespace zorvic::testing::detail {

// ---- secrets ------------------------------------------------------------------

Reply get_secrets(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::SecretView> out;
  for (const auto& [id, sec] : c.s.secrets) {
    // Only an owner or member may be passed to view(), because it looks up a non-owner's key copy
    // with members.at(), which throws for anyone else.
    if (sec.owner_id == c.me->id || sec.members.contains(c.me->id)) out.push_back(c.view(sec, c.me->id));
  }
  return json_reply(out);
}

Reply get_secret_keys(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::SecretKeyView> out;
  for (const auto& [id, sec] : c.s.secrets) {
    // The same visibility rule as in get_secrets, needed here for key_copy_for. This listing
    // carries keys and versions but no payloads.
    if (sec.owner_id != c.me->id && !sec.members.contains(c.me->id)) continue;
    out.push_back(
        api::SecretKeyView{sec.id, sec.name, sec.key_version, sec.owner_id == c.me->id, c.key_copy_for(sec, c.me->id)});
  }
  return json_reply(out);
}

Reply get_secret(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  const Secret* sec = c.visible_secret(id);
  // A secret that exists but is not visible gets the same answer as one that does not exist.
  if (!sec) return not_found("no such secret");
  return json_reply(c.view(*sec, c.me->id));
}

// The secret the signed-in account owns, or the refusal: 404 when it cannot
// see it, 403 when it only holds it as a member.
Result<const Secret*, Reply> owned_secret(Ctx& c, std::int64_t id) {
  // visible_secret reads c.me, so the caller must be signed in already; owner_change sees to that
  // by running change_body first.
  const Secret* sec = c.visible_secret(id);
  if (!sec) return Err(not_found("no such secret"));
  if (sec->owner_id != c.me->id) return Err(forbidden("only the owner can change this secret"));
  return sec;
}

Reply post_secrets(Ctx& c) {
  auto req = change_body<api::NewSecret>(c, "NewSecret");
  if (!req) return std::move(req).error();
  // This test also guards the dereference of owner() further down, where the copy is stored.
  if (!req->wrapped_key.owner()) return bad_request("a new secret's key copy is in the owner's form");
  if (req->project_id && !own_project(c, *req->project_id)) return not_found("no such project");
  // Secrets shared with the account do not count towards its quota, only those it owns.
  const auto owned = [&] {
    return std::count_if(c.s.secrets.begin(), c.s.secrets.end(),
                         [&](const auto& e) { return e.second.owner_id == c.me->id; });
  };
  if (c.quota_reached(&api::AccountQuotas::secrets, owned)) return forbidden("you have reached your secret quota");
  Secret sec;
  sec.id = c.w.new_id();
  sec.owner_id = c.me->id;
  sec.name = req->name;
  sec.payload = req->payload;
  sec.owner_copy = *req->wrapped_key.owner();
  sec.project_id = req->project_id;
  sec.updated_at = c.now;
  // Taken before the move below, because the reply still needs the id.
  const std::int64_t new_id = sec.id;
  c.w.put(&VaultState::secrets, new_id, std::move(sec));
  return json_reply(api::Created{new_id});
}

Reply put_secret(Ctx& c, std::int64_t id) {
  auto change = owner_change<api::SecretUpdate>(c, id, "SecretUpdate");
  if (!change) return std::move(change).error();
  auto& [current, req] = *change;
  // An update made for key version 2 is refused once the secret is at 3, so a client that missed a
  // key change cannot overwrite the payload.
  if (req.key_version != current->key_version) return conflict("the secret's key has changed; fetch it again");
  const std::int64_t* to = req.project.project_id();
  if (to && !own_project(c, *to)) return not_found("no such project");
  // The record is opened for change only after the last refusal, so a refused update leaves it
  // untouched.
  Secret& sec = c.w.change(&VaultState::secrets, id);
  sec.name = req.name;
  sec.payload = req.payload;
  // There are three cases: an id moves the secret to that project, Clear takes it out of its
  // project, and anything else leaves project_id as it was.
  if (to) {
    sec.project_id = *to;
  } else if (std::holds_alternative<api::ProjectAssignment::Clear>(req.project.value)) {
    sec.project_id.reset();
  }
  sec.updated_at = c.now;
  return no_content();
}

Reply delete_secret(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  const Secret* sec = c.visible_secret(id);
  if (!sec) return not_found("no such secret");
  // For a member, deleting removes only its own entry, and with it its key copy; the secret stays
  // for the owner and the other members.
  if (sec->owner_id != c.me->id) {
    c.w.change(&VaultState::secrets, id).members.erase(c.me->id);  // a member only leaves
    return no_content();
  }
  // Pending invitations go with the secret, since one left behind would name a secret that no
  // longer exists.
  c.w.erase_if(&VaultState::invites, [&](const auto& e) { return e.second.secret_id == id; });
  c.w.erase(&VaultState::secrets, id);
  return no_content();
}

Reply put_secret_project(Ctx& c, std::int64_t id) {
  auto change = owner_change<api::SecretMove>(c, id, "SecretMove");
  if (!change) return std::move(change).error();
  const auto& req = change->req;
  if (req.project_id && !own_project(c, *req.project_id)) return not_found("no such project");
  // An absent project_id takes the secret out of its project. Unlike put_secret, a move leaves
  // updated_at alone.
  c.w.change(&VaultState::secrets, id).project_id = req.project_id;
  return no_content();
}

}  // namespace zorvic::testing::detail
