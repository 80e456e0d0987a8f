// The vault locks itself. Three rules drop the signed-in session's keys
// without the person asking: the idle rule (no activity for the idle timeout
// or longer), the blur rule (the window lost focus, when the person asked for
// that) and the resume rule (a phone app back from the background). There is
// no timer: the idle rule runs at the start of every guarded step, every
// "session_info" poll and every resume. Elapsed times follow the ClockStamp
// rule (the larger of the monotonic and wall-clock differences) in whole
// seconds.
//
// A lock these rules need that is poisoned never keeps the vault open: the
// rule that cannot read its state locks.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/session/session.hpp"
#include "zorvic/client/session/settings.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// An absence of at least this long locks on resume when an idle timeout is set.
inline constexpr std::uint64_t kResumeLockAfterSecs = 30;
// A trip to the browser that began at most this long ago excuses an absence.
inline constexpr std::uint64_t kBrowserTripExcuseSecs = 119;

// The idle timeout in force: none when never; a stored value under 5 counts
// as 900. None also when the settings lock is poisoned (the idle rule itself
// then locks).
std::optional<std::uint64_t> idle_timeout(AppState& state);

// The idle rule, with the session lock held by the caller: drops the vault
// when the time since the last activity has reached the timeout.
void lock_if_idle(AppState& state, Session& session);

// Hands the memory the heap holds free back to the system, from every one of
// its arenas. An unlock of a large vault frees tens of MiB once the page has
// its listing (the listing's records decoded, its secrets opened on every
// core); glibc keeps them for reuse in the arena of whichever thread did the
// work, and the next unlock, done on other threads, takes fresh memory: with
// 50,000 secrets the program grew by 30 to 60 MiB at each unlock. Every lock
// calls this, so that what one unlock freed is gone before the next.
void return_freed_memory() noexcept;

// Marks the person as active now (call without the session lock).
void stamp_activity(AppState& state);

// The person used the window (a key, a click, a scroll). The idle rule runs
// first, so that input arriving after the timeout has passed cannot keep open
// a vault that is due to lock; a vault still open is then marked active.
void note_input(AppState& state);

// Runs the idle rule and answers where the session stands. The shell asks
// every second and after each window event, so that an idle vault locks at
// its timeout rather than at the next step or poll, and so that the page is
// told at once when the vault it shows has locked.
enum class VaultStatus { signed_out, locked, open };
VaultStatus vault_status_now(AppState& state);
// How many passphrases the lock screen has had refused since start-up (a
// count that only grows). A refusal leaves the vault locked, so the status
// above does not change with it; the shell asks this beside it.
std::uint64_t unlocks_refused(const AppState& state);
// How many times the vault has opened since start-up (a count that only
// grows): a vault can open and lock again between two of the shell's asks.
std::uint64_t vaults_opened(const AppState& state);

// The window lost focus: drops the vault when lock-on-blur is on, unless a
// Google sign-in's browser step or one of the application's own dialogs
// holds the focus.
void lock_on_blur(AppState& state);

// The shell's dialog service calls these on the main thread when one of the
// application's own file dialogs opens and when it closes: while one is open,
// its taking the focus is no reason to lock.
void dialog_opened(AppState& state) noexcept;
void dialog_closed(AppState& state) noexcept;

// "app_backgrounded" and "app_resumed" (phones; the desktop answers them too).
Result<void, CommandError> app_backgrounded(AppState& state);
Result<std::optional<SessionInfo>, CommandError> app_resumed(AppState& state);

// "lock_settings" and "set_lock_settings". Storing a timeout under 5 seconds
// is refused; the answer is what is now in force.
Result<LockSettings, CommandError> lock_settings(AppState& state);
Result<LockSettings, CommandError> set_lock_settings(AppState& state, const LockSettings& settings);

}  // namespace zorvic::client
