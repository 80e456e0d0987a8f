// Project pictures: setting, choosing and clearing the picture of a project.
// The server keeps a project's picture as the stored form (a square PNG of at
// most 128 pixels, project_icon::normalize) and names it by the SHA-256 of its
// bytes; a picture this session set is cached under that name, so the next
// `project_icons` answers it without asking the server.
//
//   auto hash = co_await set_project_icon(state, id, picked_bytes);  // "pick_project_icon"
//   auto icon = co_await new_project_icon(picked_bytes);             // "pick_new_project_icon"
//   auto made = co_await create_project_with_icon(state, "Work", icon->png);
//
// The file dialog and the reading of the picked file are the desktop's; these
// operations take the bytes the person picked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/project_icon/normalize.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

inline constexpr const char* kWrongPictureHash = "the server named the picture by the wrong hash";

// The sentence the person reads for a refused picture (a whole sentence with
// a capital and a full stop, unlike the other messages).
std::string_view icon_error_sentence(project_icon::IconError error) noexcept;

// Normalises the picture on the blocking pool (the bytes are moved into the
// job and dropped there). A refused picture is code "invalid" with its
// sentence; a job that did not complete "could not prepare the picture: ..."
// (code "error"). No lock may be held by the caller.
VaultTask<std::vector<std::uint8_t>> normalize_icon_off_thread(std::vector<std::uint8_t> bytes);

// Success when `hash` is exactly the picture hash of `png` (an upper-case or
// shortened hash is not); otherwise "the server named the picture by the wrong
// hash" (code "server", not the server's own words).
Result<void, CommandError> require_named_by_its_bytes(std::string_view hash, std::span<const std::uint8_t> png);

// Sets the picture of project `id`: the vault guard first (the picture is not
// looked at before it passes), then the normalisation, the upload, the name
// check, the session's cache and the usage event "project_picture_set".
// Answers the picture's hash. Nothing is cached or recorded when the server
// names the picture by another hash.
VaultTask<std::string> set_project_icon(AppState& state, std::int64_t id, std::vector<std::uint8_t> bytes);

// "pick_new_project_icon" once a picture is picked: the stored form and its
// hash, for a project not yet created. Needs no session; keeps nothing.
VaultTask<api::ProjectIcon> new_project_icon(std::vector<std::uint8_t> bytes);

// "create_project_with_icon": the name is checked, then the picture is
// normalised (a refused picture creates no project), then the project is
// created and its picture set. Once the project exists a failure to set the
// picture is answered in `icon_error` (its short reason) and the command
// succeeds.
VaultTask<CreatedProject> create_project_with_icon(AppState& state, std::string name, std::vector<std::uint8_t> image);

// "clear_project_icon": the server forgets the project's picture; the cached
// bytes stay (a hash never names other bytes).
VaultTask<void> clear_project_icon(AppState& state, std::int64_t id);

}  // namespace zorvic::client
