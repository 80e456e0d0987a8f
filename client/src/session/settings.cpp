/*
 * Loads and saves the lock settings through the shared local record helpers, starting a load from
 * default-constructed settings and returning failures as IoError.
 */
#include "zorvic/client/session/settings.hpp"

#include "files/local_json.hpp"

namespace zorvic::client {

Result<LockSettings, IoError> load_lock_settings(const std::filesystem::path& path) {
  return detail::load_record(path, LockSettings{});
}

Result<void, IoError> save_lock_settings(const std::filesystem::path& path, const LockSettings& settings,
                                         WallTime now) {
  return detail::save_record(path, settings, now);
}

}  // namespace zorvic::client
