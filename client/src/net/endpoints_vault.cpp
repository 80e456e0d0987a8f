// The vault endpoints: one request each through the request path; ids go into
// paths in plain decimal.
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/runtime/race.hpp"

namespace zorvic::client {

namespace {
// The prefix has to bring its own closing slash: "/secrets/", 7 and "/access" give
// "/secrets/7/access". Decimal ids need no escaping, so urlencode is not used here.
std::string id_path(std::string_view prefix, std::int64_t id, std::string_view suffix = {}) {
  return std::string(prefix) + std::to_string(id) + std::string(suffix);
}
}  // namespace

ApiTask<api::PublicUser> ApiClient::lookup_user(std::string email, std::string fingerprint) const {
  // Both values are free text and must be encoded: a plus sign in the email goes out as %2B, and
  // an ampersand as %26, which would otherwise start another parameter.
  std::string path = "/users/lookup?email=" + urlencode(email) + "&fingerprint=" + urlencode(fingerprint);
  return record<api::PublicUser>(Method::get, std::move(path));
}

ApiTask<std::vector<api::ProjectView>> ApiClient::list_projects() const {
  return list<api::ProjectView>(Method::get, "/projects");
}

ApiTask<api::Created> ApiClient::create_project(api::ProjectName body) const {
  // A POST to /projects counts as a change, so after an Unconfirmed error the project may exist
  // although its id never arrived.
  return record_with<api::Created>(Method::post, "/projects", std::move(body));
}

ApiTask<void> ApiClient::rename_project(std::int64_t id, api::ProjectName body) const {
  return empty_with(Method::put, id_path("/projects/", id), std::move(body));
}

ApiTask<void> ApiClient::delete_project(std::int64_t id) const {
  return request_empty(Method::delete_, id_path("/projects/", id));
}

ApiTask<api::ProjectIconSet> ApiClient::set_project_icon(std::int64_t id, api::IconUpload body) const {
  // The icon path lies below one project and counts as a change, unlike the separate
  // /project-icons path used for fetching.
  return record_with<api::ProjectIconSet>(Method::put, id_path("/projects/", id, "/icon"), std::move(body));
}

ApiTask<void> ApiClient::clear_project_icon(std::int64_t id) const {
  return request_empty(Method::delete_, id_path("/projects/", id, "/icon"));
}

ApiTask<std::vector<api::ProjectIcon>> ApiClient::project_icons(api::IconRequest body) const {
  // A POST because the request carries a body, yet it is listed in changes_what_the_server_holds,
  // so a lost answer is not reported as a change in doubt.
  return list_with<api::ProjectIcon>(Method::post, "/project-icons", std::move(body));
}

ApiTask<void> ApiClient::move_secret(std::int64_t id, api::SecretMove body) const {
  return empty_with(Method::put, id_path("/secrets/", id, "/project"), std::move(body));
}

ApiTask<void> ApiClient::set_member_project(std::int64_t id, std::int64_t user_id,
                                            api::MemberProjectChange body) const {
  // The secret comes first and the user second: 7 and 3 give "/secrets/7/access/3/project". Both
  // are plain int64 values, so the compiler will not notice if they are swapped.
  return empty_with(Method::post, id_path("/secrets/", id, "/access/") + std::to_string(user_id) + "/project",
                    std::move(body));
}

ApiTask<std::vector<api::SecretView>> ApiClient::list_secrets() const {
  return list<api::SecretView>(Method::get, "/secrets");
}

ApiTask<std::vector<api::SecretKeyView>> ApiClient::secret_keys() const {
  // Cannot clash with the path of a single secret, since id_path puts only a decimal number in
  // that place.
  return list<api::SecretKeyView>(Method::get, "/secrets/keys");
}

ApiTask<api::SecretView> ApiClient::get_secret(std::int64_t id) const {
  return record<api::SecretView>(Method::get, id_path("/secrets/", id));
}

ApiTask<api::Created> ApiClient::create_secret(api::NewSecret body) const {
  return record_with<api::Created>(Method::post, "/secrets", std::move(body));
}

ApiTask<void> ApiClient::update_secret(std::int64_t id, api::SecretUpdate body) const {
  return empty_with(Method::put, id_path("/secrets/", id), std::move(body));
}

ApiTask<void> ApiClient::delete_secret(std::int64_t id) const {
  return request_empty(Method::delete_, id_path("/secrets/", id));
}

ApiTask<api::AccessView> ApiClient::get_access(std::int64_t id) const {
  return record<api::AccessView>(Method::get, id_path("/secrets/", id, "/access"));
}

ApiTask<api::RevokeAccessResponse> ApiClient::revoke_access(std::int64_t id, std::int64_t user_id,
                                                            api::AccessRevocation body) const {
  // Sent as a POST to a path ending in /revoke, with a body, and the answer is a record that the
  // caller gets back. Ids 7 and 3 give "/secrets/7/access/3/revoke".
  return record_with<api::RevokeAccessResponse>(
      Method::post, id_path("/secrets/", id, "/access/") + std::to_string(user_id) + "/revoke", std::move(body));
}

ApiTask<api::Created> ApiClient::invite(std::int64_t id, api::InviteRequest body) const {
  return record_with<api::Created>(Method::post, id_path("/secrets/", id, "/invites"), std::move(body));
}

ApiTask<void> ApiClient::cancel_invite(std::int64_t id, std::int64_t invite_id) const {
  // Addresses the invite through its secret, so it needs both ids: 7 and 12 give
  // "/secrets/7/invites/12".
  return request_empty(Method::delete_, id_path("/secrets/", id, "/invites/") + std::to_string(invite_id));
}

ApiTask<std::vector<api::InviteView>> ApiClient::list_invites() const {
  return list<api::InviteView>(Method::get, "/invites");
}

ApiTask<void> ApiClient::accept_invite(std::int64_t id) const {
  // Here id is the invite's own id, not the secret's as in invite and cancel_invite. The POST has
  // no body, which the transport sends as a length of zero.
  return request_empty(Method::post, id_path("/invites/", id, "/accept"));
}

ApiTask<void> ApiClient::decline_invite(std::int64_t id) const {
  return request_empty(Method::post, id_path("/invites/", id, "/decline"));
}

ApiTask<std::pair<api::SecretView, api::AccessView>> ApiClient::revoke_access_fetch_both(std::int64_t id) const {
  // Both parts are GETs, so a failure leaves no change in doubt and the pair can be fetched again.
  // The tasks are made from this client, which must stay alive until the joined result is in.
  auto secret = get_secret(id);
  auto access = get_access(id);
  co_return co_await join_results(std::move(secret), std::move(access));
}

}  // namespace zorvic::client
