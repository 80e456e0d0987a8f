// The application's data directory: $XDG_DATA_HOME (by default
// ~/.local/share) joined with the application's identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/result.hpp"

namespace zorvic::desktop {

// From the given values of XDG_DATA_HOME and of the home directory (either may
// be absent). A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
Result<std::filesystem::path, std::string> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                         std::optional<std::string_view> home,
                                                         std::string_view identifier);

// The same, from this process's environment (the home directory falls back
// to the password database).
Result<std::filesystem::path, std::string> resolve_data_dir(std::string_view identifier);

// Creates the directory with its missing parents, each private to the user
// (0700: it holds the vault's local files); an existing directory is accepted
// unchanged.
Result<void, std::string> create_data_dir(const std::filesystem::path& dir);

// The start-up step: resolves the directory from the environment and creates
// it; the first failure's text.
Result<std::filesystem::path, std::string> prepare_data_dir(std::string_view identifier);

// The folder of the web view's own storage inside the data directory, apart
// from the client's files.
inline constexpr std::string_view kWebKitDataFolder = "webkit";

}  // namespace zorvic::desktop
