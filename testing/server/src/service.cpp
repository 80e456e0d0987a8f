/*
 * Turns one call into one reply: the path is split, matched against a fixed route table, and the
 * handler of the matching row runs with the ids found in the path. Handlers share a Ctx that joins
 * the store, the writer that notes changes in the caller's Touched, the options, the call and one
 * reading of the clock. Small helpers build error and empty replies and look up query values.
 * Sign-in is not checked on this path, so a handler that needs it has to check it itself.
 */
#include "service.hpp"

#include "endpoints.hpp"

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

// A name given twice yields its first value. The pointer leads into this call's own query and
// lasts no longer than that; null means the name is absent, which differs from a name with an
// empty value.
const std::string* Call::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return &v;
  }
  return nullptr;
}

Reply error_reply(int status, std::string_view code, std::string message) {
  // ErrorBody takes the message first and the code second, the reverse of this function's
  // parameters.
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
  // When no slash is left, j becomes path.size() and i lands one past it, which ends the loop.
  // "/api/secrets/7" gives api, secrets and 7; the empty piece before the first slash fails j > i.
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

// ---- routing ------------------------------------------------------------------

// A path segment that stands for an id: a decimal signed 64-bit integer with
// no plus sign and no leading zero.
std::optional<std::int64_t> parse_id(std::string_view s) {
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::int64_t v = 0;
  // from_chars reports values that do not fit in 64 bits, and the check of the end pointer refuses
  // trailing text such as "12x". So "-5" and "0" are ids, while "007" was already refused above.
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
  // ids[0] is read without a check, so h1 belongs only on a pattern that holds a "#".
  return [f](Ctx& c, const std::vector<std::int64_t>& ids) { return f(c, ids[0]); };
}
template <class F>
Handler h2(F f) {
  // Ids come in path order: for secrets/7/access/9/revoke, f gets 7 and then 9.
  return [f](Ctx& c, const std::vector<std::int64_t>& ids) { return f(c, ids[0], ids[1]); };
}

const std::vector<RouteEntry>& routes() {
  // Built once, on first use. The wrapper in a row must fit the number of "#" in its pattern. The
  // order of secrets/keys and secrets/# does not matter, since "keys" does not parse as an id.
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

Reply Service::handle(const Call& call, Touched& touched) {
  StoreWriter writer(s_, touched);
  Ctx ctx{s_, writer, options_, call, now()};
  const auto segments = split_path(call.path);
  // Answered before the "api" prefix is required, as this path stands outside it.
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
    // The path fits but the method may not, so the search goes on: DELETE secrets/7 passes the GET
    // and PUT rows first. If no row takes the method, this flag turns the 404 into a 405.
    path_known = true;
    if (route.method == call.method) return route.handler(ctx, ids);
  }
  if (path_known) return error_reply(405, "method_not_allowed", "that method is not allowed here");
  return not_found("no such endpoint");
}

}  // namespace zorvic::testing::detail
