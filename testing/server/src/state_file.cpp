#include "zorvic/testing/state_file.hpp"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "zorvic/base64.hpp"
#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::testing {
namespace {

namespace atomic_file = client::atomic_file;

// The records keyed by number in memory are lists in the file (JSON objects
// are keyed by text), each record carrying its own id.

struct StoredMember {
  std::int64_t user_id = 0;
  SealedBox key_copy;
  bool sees_project = false;
  static constexpr auto json_schema() {
    using T = StoredMember;
    return json::record("Member", json::field("user_id", &T::user_id), json::field("key_copy", &T::key_copy),
                        json::field("sees_project", &T::sees_project));
  }
};

struct StoredSecret {
  std::int64_t id = 0;
  std::int64_t owner_id = 0;
  std::string name;
  Sealed payload;
  Sealed owner_copy;
  std::int64_t key_version = 1;
  std::optional<std::int64_t> project_id;
  std::vector<StoredMember> members;
  rfc3339::Instant updated_at;
  static constexpr auto json_schema() {
    using T = StoredSecret;
    return json::record("Secret", json::field("id", &T::id), json::field("owner_id", &T::owner_id),
                        json::field("name", &T::name), json::field("payload", &T::payload),
                        json::field("owner_copy", &T::owner_copy), json::field("key_version", &T::key_version),
                        json::field("project_id", &T::project_id), json::field("members", &T::members),
                        json::field("updated_at", &T::updated_at));
  }
};

struct StoredState {
  api::Capabilities capabilities;
  api::Health health;
  std::optional<std::string> registration_token;
  std::vector<Account> accounts;
  std::map<std::string, std::int64_t> tokens;
  std::vector<StoredSecret> secrets;
  std::vector<Project> projects;
  std::map<std::string, std::string> icons;  // hash -> the PNG in base64
  std::vector<Invite> invites;
  std::vector<Device> devices;
  std::map<std::string, std::string> challenges;  // session token -> the bytes in base64
  std::vector<OAuthAttempt> oauth_attempts;
  std::map<std::string, std::string> google_codes;
  std::map<std::string, std::string> signup_tickets;
  std::vector<std::string> telemetry;
  Misbehaviour misbehaviour;
  std::int64_t next_id = 1;
  static constexpr auto json_schema() {
    using T = StoredState;
    return json::record(
        "VaultState", json::field("capabilities", &T::capabilities), json::field("health", &T::health),
        json::field("registration_token", &T::registration_token), json::field("accounts", &T::accounts),
        json::field("tokens", &T::tokens), json::field("secrets", &T::secrets), json::field("projects", &T::projects),
        json::field("icons", &T::icons), json::field("invites", &T::invites), json::field("devices", &T::devices),
        json::field("challenges", &T::challenges), json::field("oauth_attempts", &T::oauth_attempts),
        json::field("google_codes", &T::google_codes), json::field("signup_tickets", &T::signup_tickets),
        json::field("telemetry", &T::telemetry), json::field("misbehaviour", &T::misbehaviour),
        json::field("next_id", &T::next_id));
  }
};

template <class K, class V>
std::vector<V> values_of(const std::map<K, V>& m) {
  std::vector<V> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(v);
  return out;
}

StoredState stored(const VaultState& s) {
  StoredState out;
  out.capabilities = s.capabilities;
  out.health = s.health;
  out.registration_token = s.registration_token;
  out.accounts = values_of(s.accounts);
  out.tokens = s.tokens;
  for (const auto& [id, sec] : s.secrets) {
    StoredSecret st{sec.id,          sec.owner_id,   sec.name, sec.payload,   sec.owner_copy,
                    sec.key_version, sec.project_id, {},       sec.updated_at};
    for (const auto& [uid, m] : sec.members) st.members.push_back(StoredMember{uid, m.key_copy, m.sees_project});
    out.secrets.push_back(std::move(st));
  }
  out.projects = values_of(s.projects);
  for (const auto& [hash, png] : s.icons) out.icons[hash] = base64::encode(png);
  out.invites = values_of(s.invites);
  out.devices = values_of(s.devices);
  for (const auto& [token, bytes] : s.challenges) out.challenges[token] = base64::encode(bytes);
  out.oauth_attempts = values_of(s.oauth_attempts);
  out.google_codes = s.google_codes;
  out.signup_tickets = s.signup_tickets;
  out.telemetry = s.telemetry;
  out.misbehaviour = s.misbehaviour;
  out.next_id = s.next_id;
  return out;
}

Result<VaultState, std::string> restored(StoredState in) {
  VaultState s;
  s.capabilities = in.capabilities;
  s.health = in.health;
  s.registration_token = std::move(in.registration_token);
  for (auto& a : in.accounts) s.accounts[a.id] = std::move(a);
  s.tokens = std::move(in.tokens);
  for (auto& st : in.secrets) {
    Secret sec{
        st.id,         st.owner_id, std::move(st.name), std::move(st.payload), std::move(st.owner_copy), st.key_version,
        st.project_id, {},          st.updated_at};
    for (auto& m : st.members) sec.members[m.user_id] = Membership{std::move(m.key_copy), m.sees_project};
    s.secrets[sec.id] = std::move(sec);
  }
  for (auto& p : in.projects) s.projects[p.id] = std::move(p);
  for (auto& [hash, text] : in.icons) {
    auto png = base64::decode(text);
    if (!png) return Err("the picture " + hash + " is not base64");
    s.icons[hash] = std::move(*png);
  }
  for (auto& i : in.invites) s.invites[i.id] = std::move(i);
  for (auto& d : in.devices) s.devices[d.id] = std::move(d);
  for (auto& [token, text] : in.challenges) {
    auto bytes = base64::decode(text);
    if (!bytes || bytes->size() != 32) return Err(std::string("a device challenge is not 32 bytes of base64"));
    std::copy(bytes->begin(), bytes->end(), s.challenges[token].begin());
  }
  for (auto& a : in.oauth_attempts) s.oauth_attempts[a.state] = std::move(a);
  s.google_codes = std::move(in.google_codes);
  s.signup_tickets = std::move(in.signup_tickets);
  s.telemetry = std::move(in.telemetry);
  s.misbehaviour = std::move(in.misbehaviour);
  s.next_id = in.next_id;
  return s;
}

}  // namespace

std::string state_to_json(const VaultState& state) { return json::to_string(stored(state), json::Style::pretty); }

Result<VaultState, std::string> state_from_json(std::string_view text) {
  auto in = json::decode<StoredState>(text);
  if (!in) return Err(in.error().to_string());
  return restored(std::move(*in));
}

Result<void, std::string> save_state(const std::filesystem::path& path, const VaultState& state) {
  auto written = atomic_file::replace_file_privately(path, state_to_json(state));
  if (!written) return Err(path.string() + ": " + written.error().text());
  return Ok();
}

Result<LoadedState, std::string> load_state(const std::filesystem::path& path) {
  LoadedState out;
  auto text = atomic_file::read_file(path);
  if (!text) {
    if (text.error().kind == client::IoErrorKind::not_found) return out;
    return Err(path.string() + ": " + text.error().text());
  }
  auto state = state_from_json(*text);
  if (state) {
    out.state = std::move(*state);
    return out;
  }
  auto moved = atomic_file::move_unreadable_aside(path, "vault test server state file", state.error());
  if (!moved)
    return Err(path.string() + " is not a vault test server store (" + state.error() +
               ") and could not be moved aside: " + moved.error().text());
  out.set_aside = std::move(*moved);
  out.problem = std::move(state).error();
  return out;
}

}  // namespace zorvic::testing
