// The person's lock rules, kept in "settings.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

inline constexpr std::uint64_t kDefaultIdleTimeoutSecs = 900;
// A shorter stored timeout counts as the default; storing one is refused.
inline constexpr std::uint64_t kMinIdleTimeoutSecs = 5;

struct LockSettings {
  // Lock after this many seconds without activity; none: never for idleness.
  std::optional<std::uint64_t> idle_timeout_secs = kDefaultIdleTimeoutSecs;
  // Also lock when the window stops being the one in front.
  bool lock_on_blur = false;
  friend bool operator==(const LockSettings&, const LockSettings&) = default;

  // The file's form, which is also the page's argument of "set_lock_settings":
  // a missing `idle_timeout_secs` is 900, null is never; missing
  // `lock_on_blur` is false; errors name "struct LockSettings".
  static constexpr auto json_schema() {
    using T = LockSettings;
    return json::record("LockSettings", json::field("idle_timeout_secs", &T::idle_timeout_secs, json::defaulted),
                        json::field("lock_on_blur", &T::lock_on_blur, json::defaulted));
  }
};

// A missing file gives the defaults; a missing `idle_timeout_secs` means 900
// (only an explicit null means never), a missing `lock_on_blur` false.
Result<LockSettings, IoError> load_lock_settings(const std::filesystem::path& path);
Result<void, IoError> save_lock_settings(const std::filesystem::path& path, const LockSettings& settings,
                                         WallTime now = std::chrono::system_clock::now());

}  // namespace zorvic::client
