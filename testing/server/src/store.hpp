// The store's parts as the database keeps them, and what one change touched.
//
// Every keyed part of VaultState is a table of records (kTables); a change
// notes the keys it added, changed or removed (Touched), and the database
// writes what the store now holds under those keys, or deletes them. The
// endpoints change the store only through a StoreWriter, which notes each key
// as it hands the record out: so a change costs the records it touched, never
// the store, and nothing an endpoint changes can be left unwritten.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing::detail {

// One keyed part of the store and the database table that keeps it.
template <class K, class V>
struct Table {
  using Key = K;
  using Value = V;
  std::map<K, V> VaultState::*records;
  std::string_view name;
};

inline constexpr std::tuple kTables{
    Table<std::int64_t, Account>{&VaultState::accounts, "accounts"},
    Table<std::string, std::int64_t>{&VaultState::tokens, "tokens"},
    Table<std::int64_t, Secret>{&VaultState::secrets, "secrets"},
    Table<std::int64_t, Project>{&VaultState::projects, "projects"},
    Table<std::string, std::vector<std::uint8_t>>{&VaultState::icons, "icons"},
    Table<std::int64_t, Invite>{&VaultState::invites, "invites"},
    Table<std::int64_t, Device>{&VaultState::devices, "devices"},
    Table<std::string, std::array<std::uint8_t, 32>>{&VaultState::challenges, "challenges"},
    Table<std::string, OAuthAttempt>{&VaultState::oauth_attempts, "oauth_attempts"},
    Table<std::string, std::string>{&VaultState::google_codes, "google_codes"},
    Table<std::string, std::string>{&VaultState::signup_tickets, "signup_tickets"},
};

// Calls f.template operator()<I>(table) for every table of kTables.
template <class F>
constexpr void for_each_table(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f.template operator()<I>(std::get<I>(kTables)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(kTables)>>());
}

template <class... T>
std::tuple<std::set<typename T::Key>...> key_sets(const std::tuple<T...>&);

// What changes touched since the store was last written.
struct Touched {
  // For each table of kTables, in order: the keys whose records may have been
  // added, changed or removed.
  decltype(key_sets(kTables)) keys;
  // The usage batches from this index on (VaultState::telemetry).
  std::optional<std::size_t> telemetry_from;
  // The settings: capabilities, health, registration token, misbehaviour and
  // the id counter.
  bool settings = false;
  // Anything at all (VaultServer::edit, a reset): the whole store is written.
  bool everything = false;

  bool empty() const;
  void merge(const Touched& other);
};

inline bool Touched::empty() const {
  if (everything || settings || telemetry_from) return false;
  bool none = true;
  for_each_table([&]<std::size_t I>(const auto&) { none = none && std::get<I>(keys).empty(); });
  return none;
}

inline void Touched::merge(const Touched& other) {
  everything = everything || other.everything;
  settings = settings || other.settings;
  if (other.telemetry_from)
    telemetry_from = std::min(telemetry_from.value_or(*other.telemetry_from), *other.telemetry_from);
  for_each_table([&]<std::size_t I>(const auto&) {
    std::get<I>(keys).insert(std::get<I>(other.keys).begin(), std::get<I>(other.keys).end());
  });
}

// The store as a change sees it: read freely through `state()`, changed only
// through the calls below, each of which notes what it touches.
class StoreWriter {
 public:
  StoreWriter(VaultState& state, Touched& touched) : s_(state), touched_(touched) {}

  const VaultState& state() const { return s_; }

  // The record under `key`, to change in place; it must be there.
  template <class K, class V>
  V& change(std::map<K, V> VaultState::*records, const K& key) {
    note(records, key);
    return (s_.*records).at(key);
  }
  // Adds the record under `key`, or replaces the one there.
  template <class K, class V>
  V& put(std::map<K, V> VaultState::*records, const K& key, V value) {
    note(records, key);
    return (s_.*records)[key] = std::move(value);
  }
  template <class K, class V>
  void erase(std::map<K, V> VaultState::*records, const K& key) {
    note(records, key);
    (s_.*records).erase(key);
  }
  // Removes every record for which pred({key, record}) holds; answers how many.
  template <class K, class V, class Pred>
  std::size_t erase_if(std::map<K, V> VaultState::*records, Pred pred) {
    return std::erase_if(s_.*records, [&](const auto& entry) {
      if (!pred(entry)) return false;
      note(records, entry.first);
      return true;
    });
  }

  std::int64_t new_id() {
    touched_.settings = true;
    return s_.new_id();
  }
  // A fresh session token for the account.
  std::string issue_token(std::int64_t user_id) {
    std::string token = s_.issue_token(user_id);
    note(&VaultState::tokens, token);
    return token;
  }
  // Ends every session token of the account, and their open challenges.
  void end_tokens(std::int64_t user_id) {
    erase_if(&VaultState::tokens, [&](const auto& t) { return t.second == user_id; });
    erase_if(&VaultState::challenges, [&](const auto& c) { return !s_.tokens.contains(c.first); });
  }
  void add_telemetry(std::string batch) {
    touched_.telemetry_from = std::min(touched_.telemetry_from.value_or(s_.telemetry.size()), s_.telemetry.size());
    s_.telemetry.push_back(std::move(batch));
  }

 private:
  template <class K, class V>
  void note(std::map<K, V> VaultState::*records, const K& key) {
    for_each_table([&]<std::size_t I>(const auto& table) {
      if constexpr (std::is_same_v<decltype(table.records), std::map<K, V> VaultState::*>) {
        if (table.records == records) std::get<I>(touched_.keys).insert(key);
      }
    });
  }

  VaultState& s_;
  Touched& touched_;
};

}  // namespace zorvic::testing::detail
