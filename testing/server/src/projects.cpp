// Projects and their pictures.
#include "endpoints.hpp"

#include <algorithm>
#include <set>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/text.hpp"

namespace zorvic::testing::detail {

namespace {

// Serves an account's projects and the pictures shown on them. Most endpoints settle sign-in
// first, then use own_project so that a project of someone else looks the same as a missing one,
// and change the store only after the last refusal. Pictures are kept apart from projects, under
// their hash, and a project holds just that hash. Secrets point at projects by id, which is why
// counting, deleting and picture access all walk the secrets.
std::int64_t secret_count(const VaultState& s, std::int64_t project_id) {
  return std::count_if(s.secrets.begin(), s.secrets.end(),
                       [&](const auto& e) { return e.second.project_id == project_id; });
}

}  // namespace

Reply get_projects(Ctx& c) {
  if (!c.signed_in()) return unauthorized();
  std::vector<api::ProjectView> out;
  for (const auto& [id, p] : c.s.projects) {
    if (p.owner_id == c.me->id) out.push_back(api::ProjectView{p.id, p.name, secret_count(c.s, p.id), p.icon});
  }
  return json_reply(out);
}

namespace {

// Names are compared within one owner, ignoring ASCII case. A rename passes its own id as
// `except`, so "Work" can become "work" without clashing with itself.
bool name_taken(const VaultState& s, std::int64_t owner, std::string_view name, std::int64_t except = 0) {
  return std::any_of(s.projects.begin(), s.projects.end(), [&](const auto& e) {
    return e.second.owner_id == owner && e.first != except && text::equals_ascii_case_insensitive(e.second.name, name);
  });
}

}  // namespace

// The signed-in account's own project, or none.
const Project* own_project(const Ctx& c, std::int64_t id) {
  auto it = c.s.projects.find(id);
  // Reads c.me, so signed_in() must have succeeded before this is called.
  return it == c.s.projects.end() || it->second.owner_id != c.me->id ? nullptr : &it->second;
}

Reply post_projects(Ctx& c) {
  auto req = change_body<api::ProjectName>(c, "ProjectName");
  if (!req) return std::move(req).error();
  if (req->name.empty()) return bad_request("a project needs a name");
  if (name_taken(c.s, c.me->id, req->name)) return conflict("you already have a project with that name");
  const auto count = [&] {
    return std::count_if(c.s.projects.begin(), c.s.projects.end(),
                         [&](const auto& e) { return e.second.owner_id == c.me->id; });
  };
  // With a quota of 3, an account that owns 3 projects is refused here, since the count has
  // reached the limit.
  if (c.quota_reached(&api::AccountQuotas::projects, count)) return forbidden("you have reached your project quota");
  Project p{c.w.new_id(), c.me->id, req->name, std::nullopt};
  c.w.put(&VaultState::projects, p.id, p);
  return json_reply(api::Created{p.id});
}

Reply put_project(Ctx& c, std::int64_t id) {
  auto req = change_body<api::ProjectName>(c, "ProjectName");
  if (!req) return std::move(req).error();
  // Ownership is settled before the name is looked at, so an empty name for an unknown project
  // gives 404, not 400.
  if (!own_project(c, id)) return not_found("no such project");
  if (req->name.empty()) return bad_request("a project needs a name");
  if (name_taken(c.s, c.me->id, req->name, id)) return conflict("you already have a project with that name");
  c.w.change(&VaultState::projects, id).name = req->name;
  return no_content();
}

Reply delete_project(Ctx& c, std::int64_t id) {
  // There is no body to read, so change_body's other refusals are made here by hand, in the same
  // order.
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  if (!own_project(c, id)) return not_found("no such project");
  // Secrets outlive their project: each one filed under it is detached first, so none is left
  // naming an erased id. An unfiled secret has an empty project_id, which never equals `id`.
  for (const auto& [sid, sec] : c.s.secrets) {
    if (sec.project_id == id) c.w.change(&VaultState::secrets, sid).project_id.reset();
  }
  c.w.erase(&VaultState::projects, id);
  return no_content();
}

Reply put_project_icon(Ctx& c, std::int64_t id) {
  auto req = change_body<api::IconUpload>(c, "IconUpload");
  if (!req) return std::move(req).error();
  if (!own_project(c, id)) return not_found("no such project");
  if (!project_icon::check_project_icon_png(req->png))
    return bad_request("that is not a project picture this server keeps");
  // The hash is the key, so the same picture uploaded for two projects is stored once and both
  // name it.
  std::string hash = api::project_icon_hash(req->png);
  c.w.put(&VaultState::icons, hash, req->png);
  c.w.change(&VaultState::projects, id).icon = hash;
  return json_reply(api::ProjectIconSet{hash});
}

Reply delete_project_icon(Ctx& c, std::int64_t id) {
  if (!c.signed_in()) return unauthorized();
  if (c.read_only()) return read_only_refusal();
  if (!own_project(c, id)) return not_found("no such project");
  // Only the project's reference goes. The picture stays in the icons, where another project may
  // name the same hash.
  c.w.change(&VaultState::projects, id).icon.reset();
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
    // Being a member is not enough: the picture counts only if this member is shown the project
    // and the secret is filed under one.
    if (m == sec.members.end() || !m->second.sees_project || !sec.project_id) continue;
    if (const Project* p = c.project(*sec.project_id); p && p->icon) visible.insert(*p->icon);
  }
  std::vector<api::ProjectIcon> out;
  std::set<std::string> sent;
  for (const auto& h : req->hashes) {
    // Hashes the caller may not see are skipped without an error, and repeats are sent once: for
    // A, A, B with only A visible, the reply holds one A.
    if (!visible.contains(h) || !sent.insert(h).second) continue;
    auto it = c.s.icons.find(h);
    if (it != c.s.icons.end()) out.push_back(api::ProjectIcon{h, it->second});
  }
  return json_reply(out);
}

}  // namespace zorvic::testing::detail
