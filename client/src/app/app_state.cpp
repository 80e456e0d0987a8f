/*
 * Builds the client's shared state at start-up from five files in the data folder. Each goes
 * through load_or_set_aside: contents that do not parse are moved away, with a warning for the
 * user, and a default takes their place, while another failure ends start-up. AppState::create
 * gathers the results in a Loaded, installs the process-wide hooks and then lets decide_reopen
 * judge the saved session against the enrolled account and the default server, which is why the
 * enrollment has to be loaded first. The constructor takes over what create has settled.
 */
#include "zorvic/client/app/app_state.hpp"

#include <sys/resource.h>

#include <mutex>
#include <string>

#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/log.hpp"
#include "zorvic/secure_arena.hpp"

namespace zorvic::client {
namespace {

// The start-up warning of each file, naming where it was moved.
std::string warning_text(std::string_view file, const std::filesystem::path& moved_to) {
  const std::string where = moved_to.string();
  if (file == kKnownKeysFile)
    return "The saved key fingerprints could not be read and were moved to " + where +
           ". People you confirmed before will need confirming again.";
  if (file == kSettingsFile)
    return "Your lock settings could not be read and were moved to " + where +
           ". The vault is back to locking after 15 minutes.";
  if (file == kEnrollmentFile)
    return "Whether biometric unlock was on could not be read, and the file was moved to " + where +
           ". It is off until you turn it on again.";
  // The comparison is on the bare file name, so this matches although the file sits in a folder of
  // its own.
  if (file == kSavedSessionFile)
    return "The session saved for biometric unlock could not be read, and the file was moved to " + where +
           ". Sign in with your passphrase; biometric unlock turns itself back on.";
  // Every name not matched above ends here. In create that is only the telemetry choice; a further
  // file passed to load_or_set_aside needs its own branch or it would get this text.
  return "Your choice about sharing usage and crash reports could not be read and was moved to " + where +
         ". Nothing will be sent until you choose again.";
}

// One step of start-up: the loaded record, or its missing value after an
// unparseable file was set aside (and a warning added); any other failure
// ends start-up.
template <class T, class Missing>
Result<T, IoError> load_or_set_aside(Result<T, IoError> loaded, const std::filesystem::path& path,
                                     std::string_view label, Missing missing, WallTime now,
                                     std::vector<std::string>& warnings) {
  if (loaded) return loaded;
  // Only bad contents justify moving the file. A permission or disk error says nothing about what
  // the file holds, so the file stays where it is and the error goes to the caller.
  if (loaded.error().kind != IoErrorKind::invalid_data) return loaded;
  auto moved = atomic_file::move_unreadable_aside(path, label, loaded.error().message, now);
  // Carrying on with the default while the file is still in place would let a later save replace
  // it, so a failed move is an error too.
  if (!moved) return Err(std::move(moved).error());
  warnings.push_back(warning_text(path.filename().string(), *moved));
  return T(missing);
}

// The system refused to lock the secrets' memory (see secure_arena.hpp): from
// here on some of it may be written to swap. Said once per process.
void note_secrets_may_reach_swap(int error) noexcept {
  // Building the log fields can throw, and an exception leaving a noexcept function would end the
  // process.
  try {
    rlimit limit{};
    // An unlimited or unreadable limit is logged as -1; a soft limit of 65536 bytes is logged as
    // 65536.
    const bool known = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    ZLOG_WARN("zorvic_client",
              "the system would not lock more of the secrets' memory, so some of it may be written to swap",
              {{"error", IoError::from_errno(error).message},
               {"memlock_limit_bytes", known ? static_cast<std::int64_t>(limit.rlim_cur) : std::int64_t{-1}}});
  } catch (...) {  // a note that cannot be written is dropped
  }
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// `clock` must therefore be declared before `telemetry` and `last_activity`, which read it, and
// `config.data_dir` has to stay unmoved while the paths are built from it.
AppState::AppState(AppConfig config, Loaded loaded)
    : known_keys_path(config.data_dir / kKnownKeysFile),
      settings_path(config.data_dir / kSettingsFile),
      enrollment_path(config.data_dir / kEnrollmentFile),
      saved_session_path(config.data_dir / kSavedSessionFolder / kSavedSessionFile),
      platform(std::move(config.platform)),
      clock(config.clock ? std::move(config.clock) : system_clock()),
      default_server(std::move(config.default_server)),
      earlier_default_server(std::move(config.earlier_default_server)),
      telemetry(loaded.telemetry, config.data_dir / kTelemetryFile, clock),
      copied(std::make_shared<CopiedValue>()),
      import_running(std::make_shared<std::atomic<bool>>(false)),
      import_progress(std::make_shared<Mutex<ImportProgress>>()),
      session(std::move(loaded.session)),
      known_keys(std::move(loaded.known_keys)),
      warnings(std::move(loaded.warnings)),
      last_activity(clock->stamp()),
      settings(loaded.settings),
      enrollment(std::move(loaded.enrollment)) {}

// Fails only when a file can be neither read nor set aside. The order of the loads is also the
// order of the warnings.
Result<std::shared_ptr<AppState>, IoError> AppState::create(AppConfig config) {
  if (!config.clock) config.clock = system_clock();
  const auto& dir = config.data_dir;
  // Read once, so that all files set aside in this start carry the same time stamp.
  const WallTime now = config.clock->wall_now();
  Loaded loaded;

  auto keys = load_or_set_aside(load_known_keys(dir / kKnownKeysFile), dir / kKnownKeysFile, "known keys file",
                                KnownKeys{}, now, loaded.warnings);
  if (!keys) return Err(std::move(keys).error());
  loaded.known_keys = std::move(*keys);

  auto settings = load_or_set_aside(load_lock_settings(dir / kSettingsFile), dir / kSettingsFile, "settings file",
                                    LockSettings{}, now, loaded.warnings);
  if (!settings) return Err(std::move(settings).error());
  loaded.settings = *settings;

  auto enrollment = load_or_set_aside(load_enrollment(dir / kEnrollmentFile), dir / kEnrollmentFile,
                                      "biometric unlock file", std::optional<Enrollment>(), now, loaded.warnings);
  if (!enrollment) return Err(std::move(enrollment).error());
  // Only the account is kept from the record. Without an enrollment it stays empty, and
  // decide_reopen is given that empty value.
  if (*enrollment) loaded.enrollment = (*enrollment)->account;

  const auto saved_path = dir / kSavedSessionFolder / kSavedSessionFile;
  auto saved = load_or_set_aside(load_saved_session(saved_path), saved_path, "saved session file",
                                 std::optional<SavedSession>(), now, loaded.warnings);
  if (!saved) return Err(std::move(saved).error());

  auto choice = load_or_set_aside(load_telemetry_file(dir / kTelemetryFile), dir / kTelemetryFile, "telemetry choice",
                                  TelemetryFile{}, now, loaded.warnings);
  if (!choice) return Err(std::move(choice).error());
  loaded.telemetry = settle_telemetry_choice(std::move(*choice));

  install_crash_hook();  // once per process
  zorvic::detail::on_secure_lock_refused(&note_secrets_may_reach_swap);

  // `saved` is a Result around an optional: the check above covered the failure, this one covers
  // the case of no saved session, where the app starts without one.
  if (*saved) {
    const SavedSession& record = **saved;
    auto decision = decide_reopen(record, loaded.enrollment, config.default_server);
    if (auto* reopen = std::get_if<ReopenSession>(&decision)) {
      loaded.session = std::move(reopen->session);
    } else if (auto* refuse = std::get_if<RefuseSavedSession>(&decision)) {
      ZLOG_INFO("zorvic_client", "not reopening the saved session",
                {{"user_id", record.user_id}, {"reason", refuse->reason}});
      // Only a refusal deletes the file, so that the same record is not judged again at the next
      // start. A failed delete is logged and start-up goes on without the session.
      if (auto r = saved_session::delete_file(saved_path); !r) {
        ZLOG_WARN("zorvic_client", "could not delete a saved session that will not be reopened",
                  {{"error", r.error().message}});
      }
    }
  }

  // `config` is given away here, and `dir` refers into it, so nothing after this may use `dir`.
  return std::make_shared<AppState>(std::move(config), std::move(loaded));
}

}  // namespace zorvic::client
