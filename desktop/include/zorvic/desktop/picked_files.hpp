// Reading the files the person picks in the open dialog: a password export to
// import and a picture for a project. Both read the whole file with a size
// limit, in one allocation of the reported size plus one byte, and never hold
// more than the limit plus one byte. Run them on the blocking pool.
//
// Failures are command errors the commands pass on unchanged:
//   "storage": "could not use {path}: {the system's error text}"
//   "invalid": "this file is too large to be a password export"
//              "this file is not text, so it is not a password export"
//              "That picture is too large. Choose one under 20 MB."
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/import_export.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// 128 MiB, the number the page reads as `max_import_file_bytes`.
inline constexpr std::size_t kMaxImportFileBytes = 134217728;
// 20 MiB.
inline constexpr std::size_t kMaxIconFileBytes = 20971520;

// The import file's contents, which are valid UTF-8 (use `view()` as the
// text). Every byte read, and the spare capacity after it, is wiped when the
// buffer is released; on every failure nothing read is left in memory.
Result<SecretBytes, client::CommandError> read_import_file(const std::filesystem::path& path);

// The picture's bytes as they are (no text check, no wiping).
Result<std::vector<std::uint8_t>, client::CommandError> read_icon_file(const std::filesystem::path& path);

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The last component of the path as text; the whole path's display form when
// it has no last name (a path ending in "..", "/" or ".").
std::string picked_file_name(const std::filesystem::path& path);

// The answer of "pick_import_file" for the file at `path` whose text was read.
client::PickedImportFile picked_import_file(const std::filesystem::path& path, std::string_view text);

}  // namespace zorvic::desktop
