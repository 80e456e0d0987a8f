/*
 * Decides when an open vault is locked: after idle time, when the window loses focus, and on
 * return from the background. Locking resets session.vault and leaves the user signed in. Settings
 * or an activity stamp behind a poisoned lock count as a reason to lock, not as a reason to stay
 * open. Where locks nest here, the session lock is taken first and the settings or activity lock
 * inside it.
 */
#include "zorvic/client/session/lock_rules.hpp"

#include <malloc.h>

#include "zorvic/client/session/session_steps.hpp"

namespace zorvic::client {
namespace {

// The idle timeout as the rules apply it; `poisoned` when the settings could
// not be read.
struct IdleRule {
  bool poisoned = false;
  std::optional<std::uint64_t> timeout;
};

IdleRule read_idle_rule(AppState& state) {
  auto settings = state.settings.lock();
  if (settings.poisoned()) return {true, std::nullopt};
  auto secs = settings->idle_timeout_secs;
  if (!secs) return {};
  // A stored timeout below the minimum becomes the default, not the minimum. No timeout at all
  // means that idle time never locks.
  return {false, *secs < kMinIdleTimeoutSecs ? kDefaultIdleTimeoutSecs : *secs};
}

}  // namespace

// Poisoned settings and a timeout that is switched off both give an empty result here;
// lock_if_idle reads the full rule to tell them apart.
std::optional<std::uint64_t> idle_timeout(AppState& state) { return read_idle_rule(state).timeout; }

// Freed memory can stay in the heap of the process; malloc_trim hands what it can back to the
// system.
void return_freed_memory() noexcept { malloc_trim(0); }

// The caller holds the session lock. Reaching the timeout exactly already locks: with 300 seconds,
// 299 stays open and 300 does not.
void lock_if_idle(AppState& state, Session& session) {
  const IdleRule rule = read_idle_rule(state);
  bool lock = rule.poisoned;  // settings that cannot be read never keep the vault open
  if (!lock) {
    if (!rule.timeout) return;
    auto activity = state.last_activity.lock();
    // An activity stamp that cannot be trusted counts as long ago.
    lock = activity.poisoned() || activity->elapsed_secs(*state.clock) >= *rule.timeout;
  }
  if (lock && session.vault) {
    session.vault.reset();
    return_freed_memory();
  }
}

void stamp_activity(AppState& state) {
  auto activity = state.last_activity.lock();
  if (activity.poisoned()) return;
  *activity = state.clock->stamp();
}

// Asking for the status applies the idle rule first, so a vault whose time has run out is never
// reported as open.
VaultStatus vault_status_now(AppState& state) {
  auto session = state.session.lock();
  if (!session->has_value()) return VaultStatus::signed_out;
  // A poisoned session lock still gives the data: locking is the safe way.
  if (session.poisoned()) (*session)->vault.reset();
  else lock_if_idle(state, **session);
  return (*session)->unlocked() ? VaultStatus::open : VaultStatus::locked;
}

std::uint64_t unlocks_refused(const AppState& state) { return state.unlocks_refused.load(); }

std::uint64_t vaults_opened(const AppState& state) { return state.vaults_opened.load(); }

void note_input(AppState& state) {
  // The status comes first so that the idle rule sees the old stamp. Stamping first would let an
  // input after a long pause keep an expired vault open.
  if (vault_status_now(state) == VaultStatus::open) stamp_activity(state);
}

void lock_on_blur(AppState& state) {
  // Focus lost during a sign-in or while a dialog is open does not lock.
  if (state.sign_ins_in_flight.load() != 0) return;
  if (state.dialogs_open.load() != 0) return;
  {
    auto settings = state.settings.lock();
    if (!settings.poisoned() && !settings->lock_on_blur) return;
  }
  // A poisoned session lock still gives the data: dropping the keys is safe.
  {
    auto session = state.session.lock();
    if (!session->has_value() || !(*session)->vault) return;
    (*session)->vault.reset();
  }
  return_freed_memory();
}

// Each call needs its dialog_closed: a count left above zero keeps lock_on_blur from ever locking.
void dialog_opened(AppState& state) noexcept { state.dialogs_open.fetch_add(1); }
void dialog_closed(AppState& state) noexcept { state.dialogs_open.fetch_sub(1); }

Result<void, CommandError> app_backgrounded(AppState& state) {
  state.copied->in_background.store(true);
  auto away = state.backgrounded_at.lock();
  if (away.poisoned()) return Err(CommandError::from_message("background lock poisoned"));
  // The first departure is kept, so a repeated call does not make the absence look shorter.
  if (!away->has_value()) *away = state.clock->stamp();
  return Ok();
}

Result<std::optional<SessionInfo>, CommandError> app_resumed(AppState& state) {
  state.copied->in_background.store(false);

  // Rule 2: the departure. A poisoned background lock means the absence
  // cannot be measured; it counts as an absence without any excuse.
  std::optional<ClockStamp> away;
  bool away_unknown = false;
  {
    auto b = state.backgrounded_at.lock();
    if (b.poisoned()) {
      away_unknown = true;
    } else {
      // Taken out, not just read, so a second resume does not count the same departure again.
      away = std::exchange(*b, std::nullopt);
    }
  }
  // Rule 3: the browser-trip excuse, only when there was a departure.
  bool excused = false;
  if (away) {
    auto t = state.browser_trip_at.lock();
    if (!t.poisoned()) {
      std::optional<ClockStamp> trip = std::exchange(*t, std::nullopt);
      // The excuse needs a recent trip and a departure at or after its start; leaving before the
      // trip began is not covered. The trip stamp is used up either way, so it excuses one
      // departure at most.
      excused = trip && trip->elapsed_secs(*state.clock) <= kBrowserTripExcuseSecs && away->mono >= trip->mono;
    }
  }

  auto guard = state.session.lock();
  if (guard.poisoned()) {
    if (guard->has_value()) (*guard)->vault.reset();
    return Err(CommandError::from_message(kSessionLockPoisoned));
  }
  if (!guard->has_value()) return std::optional<SessionInfo>();
  Session& session = **guard;
  lock_if_idle(state, session);

  // Rule 6: a poisoned settings lock does not waive the blur lock.
  bool blur_waived;
  {
    // This scope ends before idle_timeout takes the settings lock again below.
    auto settings = state.settings.lock();
    blur_waived = !settings.poisoned() && (!settings->lock_on_blur || excused);
  }

  bool lock = false;
  if (away_unknown) {
    lock = true;
  } else if (away) {
    if (!blur_waived) {
      lock = true;
    } else {
      // With the blur lock switched off, an unexcused absence locks only if an idle timeout is set
      // and the absence lasted at least kResumeLockAfterSecs. An excused one leaves only the idle
      // rule applied above.
      lock = idle_timeout(state).has_value() && !excused && away->elapsed_secs(*state.clock) >= kResumeLockAfterSecs;
    }
  }
  if (lock && session.vault) {
    session.vault.reset();
    return_freed_memory();
  }

  auto info = session_info_of(session);
  if (!info) return Err(std::move(info).error());
  return std::optional<SessionInfo>(std::move(*info));
}

Result<LockSettings, CommandError> lock_settings(AppState& state) {
  auto settings = state.settings.lock();
  if (settings.poisoned()) return Err(CommandError::from_message("settings lock poisoned"));
  return *settings;
}

Result<LockSettings, CommandError> set_lock_settings(AppState& state, const LockSettings& settings) {
  if (settings.idle_timeout_secs && *settings.idle_timeout_secs < kMinIdleTimeoutSecs) {
    return Err(CommandError::with_code(
        ErrorCode::invalid, "an idle timeout must be at least " + std::to_string(kMinIdleTimeoutSecs) + " seconds"));
  }
  // The empty step only asks whether the vault is open; while it is locked, the lock settings
  // cannot be changed.
  auto step = with_unlocked_vault(state, [](const Session&, const UnlockedVault&) {});
  if (!step) return Err(std::move(step).error());

  // Saved to disk before memory changes, so a failed save leaves the running settings as they
  // were.
  if (auto saved = save_lock_settings(state.settings_path, settings, state.clock->wall_now()); !saved) {
    return Err(
        CommandError::with_code(ErrorCode::storage, "could not save the lock settings: " + saved.error().message));
  }
  auto stored = state.settings.lock();
  if (stored.poisoned()) return Err(CommandError::from_message("settings lock poisoned"));
  *stored = settings;
  return *stored;
}

}  // namespace zorvic::client
