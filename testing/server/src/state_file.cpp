/*
 * Converts the whole store to JSON text and back. Writing copies VaultState into StoredState, a
 * flat form that JSON can hold, and prints that; reading decodes the text into StoredState and
 * then rebuilds the maps from it. Binary parts travel as base64, so reading can fail either in the
 * JSON or in that second step. The two directions mirror each other field by field, so a new part
 * of the store needs a place in the struct, its schema and both conversions.
 */
#include "zorvic/testing/state_file.hpp"

#include "stored_records.hpp"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "zorvic/base64.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::testing {
namespace {

using detail::StoredSecret;

// Tables whose records carry their own key are kept as lists, and tables keyed by text stay maps.
// The strings in the schema are the names in the file, so changing one stops existing files from
// being read as before.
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

// Drops the keys, which works only for records that hold their key themselves, such as an
// account's id or an OAuth attempt's state. The list comes out in key order.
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
  // A secret needs its own conversion, since its members are a map inside the record.
  for (const auto& [id, sec] : s.secrets) out.secrets.push_back(detail::stored(sec));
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

// Takes its input by value so that most parts can be moved rather than copied. On an error the
// half-filled store is dropped, and the caller gets only the message.
Result<VaultState, std::string> restored(StoredState in) {
  VaultState s;
  s.capabilities = in.capabilities;
  s.health = in.health;
  s.registration_token = std::move(in.registration_token);
  // The key comes from the record itself; if two records share an id, the later one replaces the
  // earlier.
  for (auto& a : in.accounts) s.accounts[a.id] = std::move(a);
  s.tokens = std::move(in.tokens);
  for (auto& st : in.secrets) {
    // The id is read before st is given away by the move.
    const std::int64_t id = st.id;
    s.secrets[id] = detail::restored(std::move(st));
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
    // The length must be exact because the bytes are copied into a fixed array of 32: a longer
    // value would run past its end, and a shorter one would leave part of it unfilled.
    if (!bytes || bytes->size() != 32) return Err(std::string("a device challenge is not 32 bytes of base64"));
    std::copy(bytes->begin(), bytes->end(), s.challenges[token].begin());
  }
  // The map copies a.state as its key before the assignment moves the rest of a, so the key is
  // intact.
  for (auto& a : in.oauth_attempts) s.oauth_attempts[a.state] = std::move(a);
  s.google_codes = std::move(in.google_codes);
  s.signup_tickets = std::move(in.signup_tickets);
  s.telemetry = std::move(in.telemetry);
  s.misbehaviour = std::move(in.misbehaviour);
  // Taken as written, not worked out from the highest id among the records read.
  s.next_id = in.next_id;
  return s;
}

}  // namespace

std::string state_to_json(const VaultState& state) { return json::to_string(stored(state), json::Style::pretty); }

Result<VaultState, std::string> state_from_json(std::string_view text) {
  auto in = json::decode<StoredState>(text);
  // A decoding error is turned into text here, so both kinds of failure reach the caller as a
  // plain message.
  if (!in) return Err(in.error().to_string());
  return restored(std::move(*in));
}

}  // namespace zorvic::testing
