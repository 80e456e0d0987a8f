/*
 * Picks the per-user directory for the application's data and creates it with owner-only access.
 * An absolute XDG_DATA_HOME wins, otherwise .local/share under the home directory is used.
 * resolve_data_dir collects the inputs from the environment and the password database,
 * data_dir_from decides from those inputs alone, and prepare_data_dir adds the creation step.
 */
#include "zorvic/desktop/data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zorvic::desktop {

Result<std::filesystem::path, std::string> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                         std::optional<std::string_view> home,
                                                         std::string_view identifier) {
  // A relative value is passed over, not refused: "data" falls through to the home directory,
  // while "/x" with the identifier "app" gives /x/app.
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/')
    return std::filesystem::path(*xdg_data_home) / identifier;
  if (home && !home->empty() && home->front() == '/')
    return std::filesystem::path(*home) / ".local" / "share" / identifier;
  return Err(std::string("no home directory is known, so the data directory cannot be found"));
}

Result<std::filesystem::path, std::string> resolve_data_dir(std::string_view identifier) {
  auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
  };
  std::optional<std::string_view> home = env("HOME");
  // Owns the text that home, a mere view, may point to, so it has to live until the call at the
  // end.
  std::string from_passwd;
  // Only an unset or empty HOME leads to the password database; a relative HOME stays as it is and
  // is turned down by data_dir_from.
  if (!home || home->empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
      // pw_dir points into buf, which is gone after this block, hence the copy.
      from_passwd = found->pw_dir;
      home = from_passwd;
    }
  }
  return data_dir_from(env("XDG_DATA_HOME"), home, identifier);
}

Result<void, std::string> create_data_dir(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    // For /a/b this tries /, /a and /a/b in turn. A directory that already exists counts as
    // success and keeps the mode it has; 0700 applies only to those made here.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      return Err(at.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final path is checked
  // to be a directory.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return Err(dir.string() + ": " + std::make_error_code(std::errc::not_a_directory).message());
  return Ok();
}

Result<std::filesystem::path, std::string> prepare_data_dir(std::string_view identifier) {
  auto dir = resolve_data_dir(identifier);
  if (!dir) return dir;
  if (auto made = create_data_dir(*dir); !made) return Err(std::move(made).error());
  return dir;
}

}  // namespace zorvic::desktop
