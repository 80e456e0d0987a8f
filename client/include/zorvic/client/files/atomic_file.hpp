// Local files: every save replaces its file in one step with owner-only
// contents, through a private temporary beside it; temporaries that an
// interrupted earlier save left behind are swept once they are stale.
//
//   auto r = atomic_file::replace_file_privately(dir / "settings.json", text);
//   if (!r) log(r.error().message);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zorvic/client/files/io_error.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client::atomic_file {

// A temporary older than this many seconds is left from an interrupted save.
inline constexpr std::int64_t kStaleTempSecs = 600;

// Replaces the file at `path` with exactly `bytes`, permissions 0600 (less the
// umask). A reader sees the old or the new contents, never a mixture. On
// failure the target is unchanged and this call's temporary is removed.
// `now` is the wall-clock time against which stale temporaries are judged.
Result<void, IoError> replace_file_privately(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                             WallTime now = std::chrono::system_clock::now());
Result<void, IoError> replace_file_privately(const std::filesystem::path& path, std::string_view bytes,
                                             WallTime now = std::chrono::system_clock::now());

// Removes, from `directory`, the temporaries of `target_name` ("<name>." 16
// lower-case hex digits ".tmp") last modified more than 600 seconds before
// `now`. Never fails; a temporary that cannot be removed is logged.
void sweep_stale_temps(const std::filesystem::path& directory, std::string_view target_name, WallTime now);

// The whole file. A missing file is kind NotFound.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

// Removes the file; success also when it never existed.
Result<void, IoError> remove_if_present(const std::filesystem::path& path);

// The name a file is set aside under: its extension "json" becomes
// "json.corrupt-" and the UTC time as %Y%m%d%H%M%S.
std::filesystem::path set_aside_path(const std::filesystem::path& path, WallTime now);

// Moves a file whose contents could not be understood out of the way and logs
// "<label> was unreadable". The move never replaces an existing file: when the
// set-aside name is taken (a second set-aside within the same second) a suffix
// "-2", "-3", ... is added. Returns the new path, or the rename's error.
Result<std::filesystem::path, IoError> move_unreadable_aside(const std::filesystem::path& path, std::string_view label,
                                                             std::string_view parse_error,
                                                             WallTime now = std::chrono::system_clock::now());

}  // namespace zorvic::client::atomic_file
