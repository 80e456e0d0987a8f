// AppState: the client's one shared state, built once at start-up by
// `AppState::create` and alive until the process ends. Every mutable member has
// a lock or an atomic of its own; no member is reached through another
// member's lock. Lock order: the session lock may be held while the settings
// or the activity lock is taken, never the reverse; every other lock is taken
// alone (except: the key store lock while "known_keys.json" is saved, the
// usage-queue lock while the crash-file lock is taken).
//
//   auto state = AppState::create({.data_dir = dir, .platform = platform,
//                                  .default_server = ZORVIC_DEFAULT_SERVER,
//                                  .earlier_default_server = ZORVIC_EARLIER_DEFAULT_SERVER});
//   if (!state) fail_start_up(state.error().message);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvic/client/host/clipboard.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/host/platform.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/client/session/settings.hpp"
#include "zorvic/client/reports/telemetry.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"
#include "zorvic/sync.hpp"

namespace zorvic::client {

// A Google sign-in waiting for its browser step; the sign-in's own record.
struct PendingGoogleSignIn;

// Counts of a running import: secrets saved so far and in all.
struct ImportProgress {
  std::uint64_t saved = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ImportProgress&, const ImportProgress&) = default;

  static constexpr auto json_schema() {
    return json::record("ImportProgress", json::field("saved", &ImportProgress::saved),
                        json::field("total", &ImportProgress::total));
  }
};

// What start-up is given: where the files live and the seams.
struct AppConfig {
  // The application data directory; it must exist.
  std::filesystem::path data_dir;
  PlatformHandle platform;
  // The clocks of every time rule; none: the system clocks.
  std::shared_ptr<const Clock> clock;
  // The built-in default server, the only one this build signs in to and the
  // one that receives usage reports, and the one an older version used.
  std::string default_server;
  std::string earlier_default_server;
};

class AppState {
 public:
  // AppState::new. Reads "known_keys.json", "settings.json",
  // "device-unlock.json", "device-only/saved-session.json" and
  // "telemetry.json" in that order: a missing file means defaults; an
  // unparseable one is set aside with a start-up warning; any other read
  // failure ends start-up with that error. Reopens a saved session (locked)
  // when the reopening rule allows it, installs the crash hook once per
  // process and arms crash recording with the report choice.
  static Result<std::shared_ptr<AppState>, IoError> create(AppConfig config);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Fixed at construction.
  const std::filesystem::path known_keys_path;
  const std::filesystem::path settings_path;
  const std::filesystem::path enrollment_path;     // "device-unlock.json"
  const std::filesystem::path saved_session_path;  // "device-only/saved-session.json"
  const PlatformHandle platform;
  const std::shared_ptr<const Clock> clock;
  const std::string default_server;
  const std::string earlier_default_server;

  Telemetry telemetry;
  const CopiedHandle copied;
  const std::shared_ptr<std::atomic<bool>> import_running;
  const std::shared_ptr<Mutex<ImportProgress>> import_progress;

  Mutex<std::optional<Session>> session;                    // "session lock"
  Mutex<std::shared_ptr<PendingGoogleSignIn>> pending_google;  // "pending sign-in lock"; null: none
  Mutex<KnownKeys> known_keys;                              // "key store lock"
  Mutex<std::vector<std::string>> warnings;                 // "warnings lock"
  Mutex<ClockStamp> last_activity;                          // activity lock (poisoned: see lock rules)
  Mutex<LockSettings> settings;                             // "settings lock"
  Mutex<std::optional<EnrolledAccount>> enrollment;         // "biometric unlock setting lock"
  Mutex<std::optional<ClockStamp>> backgrounded_at;         // "background lock"
  Mutex<std::optional<ClockStamp>> browser_trip_at;         // browser-trip lock (poisoned: no stamp)
  // Raised while a Google sign-in's browser step runs (the blur lock waits).
  std::atomic<std::size_t> sign_ins_in_flight{0};
  // Raised while one of the application's own dialogs (file pickers) is open:
  // the dialog takes the focus, and the blur lock must not fire for it.
  std::atomic<std::size_t> dialogs_open{0};
  // Passphrases `unlock` tried and refused, since start-up: the page they
  // were typed into still holds them, and the shell replaces it on a rise.
  std::atomic<std::uint64_t> unlocks_refused{0};
  // Times the vault has opened (signed in, made, unlocked) since start-up: a
  // vault that opened and left again between two of the shell's looks was
  // still shown, and its page must go like any other.
  std::atomic<std::uint64_t> vaults_opened{0};
  std::atomic<std::uint32_t> next_import_ticket{1};

  // Built by `create`; public for tests that assemble a state by hand.
  struct Loaded {
    KnownKeys known_keys;
    LockSettings settings;
    std::optional<EnrolledAccount> enrollment;
    std::optional<Session> session;
    std::vector<std::string> warnings;
    TelemetryFile telemetry;
  };
  AppState(AppConfig config, Loaded loaded);
};

// Names of the local files in the data directory.
inline constexpr const char* kKnownKeysFile = "known_keys.json";
inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kEnrollmentFile = "device-unlock.json";
inline constexpr const char* kSavedSessionFolder = "device-only";
inline constexpr const char* kSavedSessionFile = "saved-session.json";
inline constexpr const char* kTelemetryFile = "telemetry.json";
inline constexpr const char* kPendingCrashesFile = "pending-crashes.json";

}  // namespace zorvic::client
