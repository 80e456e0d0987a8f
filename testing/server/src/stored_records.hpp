// The store's records as they are kept on disk, in the JSON store of earlier
// servers (state_file.cpp) and in the database (vault_database.cpp) alike: a
// secret with its members as a list (JSON objects are keyed by text, the
// members by number), and the store's settings as one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing::detail {

// One entry of a secret's member map, with the map's key brought in as user_id so that restored()
// can build the map again.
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

// stored() fills this struct by position, so the order of the fields matters: a field added or
// moved here must be matched there.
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

inline StoredSecret stored(const Secret& sec) {
  // The empty braces stand in the place of members, which the loop below fills in order of user
  // id.
  StoredSecret out{sec.id,          sec.owner_id,   sec.name, sec.payload,   sec.owner_copy,
                   sec.key_version, sec.project_id, {},       sec.updated_at};
  for (const auto& [uid, m] : sec.members) out.members.push_back(StoredMember{uid, m.key_copy, m.sees_project});
  return out;
}

inline Secret restored(StoredSecret in) {
  // Filled by position in the order of Secret's own fields, with the member map left empty at
  // first. The texts and sealed parts are moved, as the function owns its argument.
  Secret sec{
      in.id,         in.owner_id, std::move(in.name), std::move(in.payload), std::move(in.owner_copy), in.key_version,
      in.project_id, {},          in.updated_at};
  // If a user id is listed twice, the last entry wins.
  for (auto& m : in.members) sec.members[m.user_id] = Membership{std::move(m.key_copy), m.sees_project};
  return sec;
}

// What the store holds besides its tables of records.
struct StoredSettings {
  // These are the parts that Touched::settings covers with a single flag, so they are written
  // together. A new setting has to be added to the schema, settings_of and restore_settings as
  // well.
  api::Capabilities capabilities;
  api::Health health;
  std::optional<std::string> registration_token;
  Misbehaviour misbehaviour;
  std::int64_t next_id = 1;
  static constexpr auto json_schema() {
    using T = StoredSettings;
    return json::record("Settings", json::field("capabilities", &T::capabilities), json::field("health", &T::health),
                        json::field("registration_token", &T::registration_token),
                        json::field("misbehaviour", &T::misbehaviour), json::field("next_id", &T::next_id));
  }
};

// Copies the settings by position, in the order in which StoredSettings declares them.
inline StoredSettings settings_of(const VaultState& s) {
  return StoredSettings{s.capabilities, s.health, s.registration_token, s.misbehaviour, s.next_id};
}

// Replaces only the settings and leaves the tables of records and the telemetry alone, so it does
// not matter whether those are loaded before or after it.
inline void restore_settings(VaultState& s, StoredSettings in) {
  s.capabilities = in.capabilities;
  s.health = in.health;
  s.registration_token = std::move(in.registration_token);
  s.misbehaviour = std::move(in.misbehaviour);
  s.next_id = in.next_id;
}

}  // namespace zorvic::testing::detail
