// Project pictures by hash: the page asks for the pictures of the hashes its
// projects carry; the answer comes from the session's cache, and what is not
// cached is fetched from the server in batches of 200. A fetched picture is
// kept only when it was asked for in its batch, its bytes hash to its name and
// it is a plain project PNG (check_project_icon_png); anything else is dropped
// and only counted in a warning.
//
//   auto icons = co_await project_icons(state, {h1, h2, h1});   // h1 first, each once
//
// The cache lives in the signed-in session (never on disk), survives locking
// and ends with the session; it is held near 800 pictures by first dropping
// those the current call did not ask for.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/vault/listing.hpp"

namespace zorvic::client {

inline constexpr std::size_t MAX_CACHED_ICONS = 800;
inline constexpr std::size_t ICON_BATCH = 200;

// "project_icons": one ProjectIcon per distinct hash whose picture is cached
// at the end, in the order the hashes were first asked for. A hash that is not
// 64 lower-case hexadecimal digits is refused before anything else ("not a
// project icon hash: \"...\"", code "invalid").
VaultTask<std::vector<api::ProjectIcon>> project_icons(AppState& state, std::vector<std::string> hashes);

// Later repeats removed, the first of each kept in place.
void dedupe_icon_hashes(std::vector<std::string>& hashes);

// Stores verified pictures: when the cache and the new pictures together hold
// more than MAX_CACHED_ICONS, every entry whose hash is not in `keep` goes
// first; then each picture is inserted (replacing one of the same hash).
void store_icons(std::map<std::string, std::vector<std::uint8_t>>& cache, const std::set<std::string>& keep,
                 std::vector<api::ProjectIcon> icons);

namespace project_icon {

struct CheckedIcons {
  std::vector<api::ProjectIcon> passed;  // in the order received
  std::size_t refused = 0;
};

// Splits fetched pictures into those that pass and the number refused: not
// asked for in `batch`, bytes that do not hash to the name, or not a plain
// project PNG, checked in that order. Pure.
CheckedIcons split_checked(std::vector<api::ProjectIcon> icons, const std::set<std::string>& batch);

}  // namespace project_icon

}  // namespace zorvic::client
