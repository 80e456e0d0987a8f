/*
 * Checks when the vault locks by itself, moving a test clock by hand instead of waiting. A case
 * starts a StateFixture, usually stores settings and signs in, then advances the clock or raises
 * an event and looks at whether the vault is open and the session still there. The rules meet in
 * the shared AppState: the settings, the stamps of last activity, departure and browser trip, and
 * the counts of dialogs and sign-ins. Poisoned locks are set on purpose, to show that a rule which
 * cannot read its input locks the vault. The last test measures the process's memory around a
 * lock.
 */
#include "zorvic/client/session/lock_rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_state_fixture.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/sanitized_build.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Runs the idle rule as a guarded step does.
void idle_check(AppState& state) {
  // The guard s stays alive through the call, so the session cannot change while the rule reads it
  // and perhaps locks it. Without a session there is nothing to check.
  auto s = state.session.lock();
  if (s->has_value()) lock_if_idle(state, **s);
}

TEST(LockRulesTest, IdleRuleLocksAtTheTimeoutExactly) {
  struct Case {
    std::optional<std::uint64_t> stored;
    std::chrono::nanoseconds after;
    bool locks;
  };
  // 59.9 seconds must not round up to 60, and 5 is the shortest timeout taken as it stands.
  // set_lock_settings refuses 3, but load_lock_settings returns it as written, so the rule has to
  // cope with it. An empty timeout holds for thirty days.
  const Case cases[] = {
      {60, 59s + 900ms, false}, {60, 60s, true}, {3, 899s, false},  // under 5 seconds counts as 900
      {3, 900s, true},          {5, 5s, true},   {std::nullopt, 24h * 30, false},
  };
  for (const auto& c : cases) {
    StateFixture f;
    f.start();
    f.set_settings(c.stored, false);
    f.sign_in();
    f.clock->advance(c.after);
    idle_check(*f.state);
    EXPECT_EQ(!f.unlocked(), c.locks) << (c.stored ? *c.stored : 0) << " after " << c.after.count();
    EXPECT_TRUE(f.signed_in());  // locking keeps the session
  }
}

TEST(LockRulesTest, SleepCountsAndASetBackWallClockDoesNotShortenTheWait) {
  StateFixture f;
  f.start();
  f.set_settings(60, false);
  f.sign_in();
  f.clock->advance_wall(61s);  // suspended: only the wall clock moved
  idle_check(*f.state);
  EXPECT_FALSE(f.unlocked());

  // Signing in again opens the vault for the second half. The wall clock now stands an hour before
  // the last activity while the monotonic one reaches 60 seconds, so either clock reaching the
  // timeout is enough to lock.
  f.sign_in();
  f.clock->set_wall(f.clock->wall_now() - 1h);
  f.clock->advance_mono(60s);
  idle_check(*f.state);
  EXPECT_FALSE(f.unlocked());
}

TEST(LockRulesTest, ActivityMovesTheIdleDeadline) {
  StateFixture f;
  f.start();
  f.set_settings(60, false);
  f.sign_in();
  f.clock->advance(50s);
  stamp_activity(*f.state);
  // This makes 100 seconds since the sign-in but 50 since the stamp, and only the second counts
  // against the timeout of 60.
  f.clock->advance(50s);
  idle_check(*f.state);
  EXPECT_TRUE(f.unlocked());
}

TEST(LockRulesTest, InputKeepsTheVaultOpenButCannotReviveOneDueToLock) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds before_input;  // idle time when the key is pressed
    bool open_after;                        // 50 s after the key press
  };
  const Case cases[] = {
      {"typing within the timeout moves the deadline", 50s, true},
      {"a key pressed once the timeout has passed locks first", 60s, false},
  };
  for (const auto& c : cases) {
    StateFixture f;
    f.start();
    f.set_settings(60, false);
    f.sign_in();
    f.clock->advance(c.before_input);
    // The idle check has to come before the new stamp. In the first case 50 + 50 seconds pass with
    // the deadline moved in between; in the second the 60 seconds are already up, and stamping
    // first would reopen the wait for a vault that was due to lock.
    note_input(*f.state);
    f.clock->advance(50s);
    EXPECT_EQ(vault_status_now(*f.state), c.open_after ? VaultStatus::open : VaultStatus::locked) << c.what;
    EXPECT_EQ(f.unlocked(), c.open_after) << c.what;
  }
}

TEST(LockRulesTest, TheStatusCheckLocksAtTheTimeoutAndTellsLockedFromSignedOut) {
  StateFixture f;
  f.start();
  EXPECT_EQ(vault_status_now(*f.state), VaultStatus::signed_out);
  f.set_settings(60, false);
  f.sign_in();
  f.clock->advance(59s);
  // Asking for the status must not count as activity: if it did, the one second that follows would
  // not complete the 60.
  EXPECT_EQ(vault_status_now(*f.state), VaultStatus::open);
  f.clock->advance(1s);
  EXPECT_EQ(vault_status_now(*f.state), VaultStatus::locked);
  EXPECT_FALSE(f.unlocked());
  EXPECT_TRUE(f.signed_in());

  f.sign_in();
  test::poison(f.state->session);
  EXPECT_EQ(vault_status_now(*f.state), VaultStatus::locked);  // a session that cannot be trusted locks
  // Lifting the poison lets the next line see that the vault itself was locked, not just reported
  // as locked.
  f.state->session.set_poisoned(false);
  EXPECT_FALSE(f.unlocked());
}

TEST(LockRulesTest, PoisonedSettingsOrActivityLockTheVault) {
  // No time passes here. With either lock poisoned the idle time cannot be worked out, and the
  // rule locks instead of assuming there is time left.
  for (int which = 0; which < 2; ++which) {
    StateFixture f;
    f.start();
    f.sign_in();
    if (which == 0) test::poison(f.state->settings);
    else test::poison(f.state->last_activity);
    idle_check(*f.state);
    EXPECT_FALSE(f.unlocked()) << which;
  }
}

TEST(LockRulesTest, APoisonedActivityLockMakesTheStampANoOp) {
  StateFixture f;
  f.start();
  const ClockStamp before = *f.state->last_activity.lock();
  test::poison(f.state->last_activity);
  f.clock->advance(10s);
  stamp_activity(*f.state);
  // The ten seconds would show in a new stamp, so an unchanged value proves that nothing was
  // written.
  EXPECT_EQ(*f.state->last_activity.lock(), before);
}

TEST(LockRulesTest, BlurLocksOnlyWhenAskedAndNotForOurOwnDialogsOrSignIn) {
  StateFixture f;
  f.start();
  f.sign_in();
  lock_on_blur(*f.state);
  EXPECT_TRUE(f.unlocked());  // lock on blur is off by default

  f.set_settings(900, true);
  // A sign-in under way excuses the blur although the setting now asks for a lock.
  f.state->sign_ins_in_flight.store(1);
  lock_on_blur(*f.state);
  EXPECT_TRUE(f.unlocked());
  f.state->sign_ins_in_flight.store(0);

  // Open dialogs are counted, not flagged. After two openings and one closing the count is 1, so
  // the blur is still excused; it locks once the second closing brings it to 0.
  dialog_opened(*f.state);  // a file dialog takes the focus
  dialog_opened(*f.state);
  lock_on_blur(*f.state);
  dialog_closed(*f.state);
  lock_on_blur(*f.state);
  EXPECT_TRUE(f.unlocked());
  dialog_closed(*f.state);
  EXPECT_EQ(f.state->dialogs_open.load(), 0u);
  lock_on_blur(*f.state);
  EXPECT_FALSE(f.unlocked());
  EXPECT_TRUE(f.signed_in());
}

TEST(LockRulesTest, BlurWithPoisonedLocksStillLocks) {
  StateFixture f;
  f.start();
  f.sign_in();
  // Lock on blur is still off by default here. The vault locks because the setting cannot be read.
  test::poison(f.state->settings);
  lock_on_blur(*f.state);
  EXPECT_FALSE(f.unlocked());

  f.state->settings.set_poisoned(false);
  f.set_settings(900, true);
  f.sign_in();
  test::poison(f.state->session);
  lock_on_blur(*f.state);
  EXPECT_FALSE(f.unlocked());
}

// One absence and its expected outcome. The age of a browser trip on return is the trip's lead
// plus the time away: 19 + 100 = 119 seconds still excuses, 20 + 100 = 120 does not.
struct ResumeCase {
  const char* name;
  std::optional<std::uint64_t> timeout;
  bool blur;
  std::optional<std::chrono::seconds> trip_before_departure;  // the browser trip began this long before
  std::chrono::seconds away;
  bool locks;
};

TEST(LockRulesTest, ResumeRules) {
  // With blur on, even one second away locks unless a trip excuses it. With blur off the limit is
  // 30 seconds, and it falls away when no timeout is set, so an hour passes without a lock.
  const ResumeCase cases[] = {
      {"blur on, 2 s away", 900, true, std::nullopt, 2s, true},
      {"blur on, trip 10 s before", 900, true, 10s, 2s, false},
      {"blur off, 29 s away", 900, false, std::nullopt, 29s, false},
      {"blur off, 30 s away", 900, false, std::nullopt, 30s, true},
      {"blur off, trip excuses a long absence", 900, false, 5s, 100s, false},
      {"trip 119 s ago still excuses", 900, false, 19s, 100s, false},
      {"trip 120 s ago does not", 900, false, 20s, 100s, true},
      {"blur off, no timeout", std::nullopt, false, std::nullopt, 3600s, false},
      {"blur on, no timeout", std::nullopt, true, std::nullopt, 1s, true},
  };
  for (const auto& c : cases) {
    StateFixture f;
    f.start();
    f.set_settings(c.timeout, c.blur);
    f.sign_in();
    if (c.trip_before_departure) {
      *f.state->browser_trip_at.lock() = f.clock->stamp();
      f.clock->advance(*c.trip_before_departure);
    }
    // Starts the idle time at the departure. The longest absence under a timeout is 100 seconds
    // against 900, so a lock here comes from the resume rule and not from the idle rule.
    stamp_activity(*f.state);
    ASSERT_TRUE(app_backgrounded(*f.state));
    EXPECT_TRUE(f.state->copied->in_background.load());
    f.clock->advance(c.away);
    auto info = app_resumed(*f.state);
    ASSERT_TRUE(info) << c.name;
    ASSERT_TRUE(*info) << c.name;
    // The answer given to the caller and the real state of the vault must agree.
    EXPECT_EQ(std::holds_alternative<LockedInfo>(**info), c.locks) << c.name;
    EXPECT_EQ(!f.unlocked(), c.locks) << c.name;
    EXPECT_FALSE(f.state->copied->in_background.load());
    // The departure is used up by the return, so a later resume cannot measure from it again.
    EXPECT_FALSE(f.state->backgrounded_at.lock()->has_value());
  }
}

TEST(LockRulesTest, ATripThatBeganAfterTheDepartureIsNoExcuse) {
  StateFixture f;
  f.start();
  f.set_settings(900, true);
  f.sign_in();
  ASSERT_TRUE(app_backgrounded(*f.state));
  // The trip is stamped one second into the absence, so it cannot be what took the user away, and
  // blur on locks.
  f.clock->advance(1s);
  *f.state->browser_trip_at.lock() = f.clock->stamp();
  f.clock->advance(1s);
  ASSERT_TRUE(app_resumed(*f.state));
  EXPECT_FALSE(f.unlocked());
}

TEST(LockRulesTest, AbsenceCountsFromTheFirstDeparture) {
  StateFixture f;
  f.start();
  f.set_settings(900, false);
  f.sign_in();
  ASSERT_TRUE(app_backgrounded(*f.state));
  f.clock->advance(20s);
  // A second departure without a return must not restart the count: 20 + 10 seconds reach the
  // limit of 30, while the later departure alone would give 10.
  ASSERT_TRUE(app_backgrounded(*f.state));
  f.clock->advance(10s);
  // Fresh activity just before the return does not shorten the absence, which is measured from the
  // departure.
  stamp_activity(*f.state);
  ASSERT_TRUE(app_resumed(*f.state));
  EXPECT_FALSE(f.unlocked());
}

TEST(LockRulesTest, ResumeWithoutDepartureLeavesTheTripStamp) {
  StateFixture f;
  f.start();
  f.set_settings(900, true);
  f.sign_in();
  *f.state->browser_trip_at.lock() = f.clock->stamp();
  // With no departure recorded there is no absence to judge, so blur on locks nothing. The trip
  // stamp has to survive, because the departure it excuses may still follow.
  auto info = app_resumed(*f.state);
  ASSERT_TRUE(info && *info);
  EXPECT_TRUE(f.unlocked());
  EXPECT_TRUE(f.state->browser_trip_at.lock()->has_value());
}

TEST(LockRulesTest, ResumeAnswersNothingWhenSignedOutAndFailsClosedOnPoison) {
  StateFixture f;
  f.start();
  auto none = app_resumed(*f.state);
  ASSERT_TRUE(none);
  // Being signed out is a success with an empty answer, not an error.
  EXPECT_FALSE(*none);

  f.set_settings(900, false);
  f.sign_in();
  // With this lock poisoned the departure cannot be recorded and the command fails, but the return
  // still succeeds and locks.
  test::poison(f.state->backgrounded_at);
  EXPECT_FALSE(app_backgrounded(*f.state));
  EXPECT_EQ(app_backgrounded(*f.state).error().message, "background lock poisoned");
  ASSERT_TRUE(app_resumed(*f.state));  // the absence cannot be measured
  EXPECT_FALSE(f.unlocked());

  f.state->backgrounded_at.set_poisoned(false);
  f.sign_in();
  // A poisoned session is different: the return has no session it can report on, so it answers
  // with an error.
  test::poison(f.state->session);
  auto r = app_resumed(*f.state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "session lock poisoned");
  EXPECT_EQ(r.error().code, ErrorCode::error);
}

TEST(LockRulesTest, SetLockSettingsRefusesShortTimeoutsAndWritesBeforeAnswering) {
  StateFixture f;
  f.start();
  f.sign_in();
  auto refused = set_lock_settings(*f.state, LockSettings{3, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::invalid);
  EXPECT_EQ(refused.error().message, "an idle timeout must be at least 5 seconds");
  // The refusal comes before the write, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(f.state->settings_path));

  auto five = set_lock_settings(*f.state, LockSettings{5, true});
  ASSERT_TRUE(five);
  EXPECT_EQ(*five, (LockSettings{5, true}));
  EXPECT_EQ(test::read_text(f.state->settings_path), "{\n  \"idle_timeout_secs\": 5,\n  \"lock_on_blur\": true\n}");

  // No timeout passes the minimum of 5 seconds. Memory and file are read separately to show that
  // both took the new value.
  auto never = set_lock_settings(*f.state, LockSettings{std::nullopt, false});
  ASSERT_TRUE(never);
  EXPECT_EQ(*lock_settings(*f.state), (LockSettings{std::nullopt, false}));
  EXPECT_EQ(*load_lock_settings(f.state->settings_path), (LockSettings{std::nullopt, false}));
}

TEST(LockRulesTest, SetLockSettingsNeedsAnUnlockedVaultAndAWritableFile) {
  StateFixture f;
  f.start();
  auto out = set_lock_settings(*f.state, LockSettings{60, false});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "not logged in");

  f.sign_in();
  // A locked vault and a missing session are refused with different errors, and neither attempt
  // may touch the file or the settings in memory.
  ASSERT_TRUE(lock(*f.state));
  auto locked = set_lock_settings(*f.state, LockSettings{60, false});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, ErrorCode::vault_locked);
  EXPECT_FALSE(std::filesystem::exists(f.state->settings_path));
  EXPECT_EQ(*lock_settings(*f.state), LockSettings{});

  f.sign_in();
  // A folder with something in it cannot be replaced by a file, so the save fails at the disk
  // although the vault is open.
  std::filesystem::create_directories(f.state->settings_path / "x");  // the file cannot be replaced
  auto unsaved = set_lock_settings(*f.state, LockSettings{60, false});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().code, ErrorCode::storage);
  EXPECT_EQ(unsaved.error().message.rfind("could not save the lock settings: ", 0), 0u);
  // The settings in memory stay as they were when the write fails, so they do not run ahead of the
  // file.
  EXPECT_EQ(*lock_settings(*f.state), LockSettings{});
}

TEST(LockRulesTest, SettingsReadAndWriteFailOnAPoisonedSettingsLock) {
  StateFixture f;
  f.start();
  f.sign_in();
  test::poison(f.state->settings);
  EXPECT_EQ(lock_settings(*f.state).error().message, "settings lock poisoned");
  f.sign_in();  // the poisoned settings locked the vault at the idle check
  auto r = set_lock_settings(*f.state, LockSettings{60, false});
  // The error is vault_locked and not the poisoned settings lock, because the idle check runs
  // first and has already locked the vault.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::vault_locked);
}

// The memory this process holds now (VmRSS), in bytes.
std::size_t resident_bytes() {
  // Reads the Linux process status, where the value is given in kB, hence the factor 1024. The
  // prefix is six characters long, and stoull skips the blanks after it and stops at the unit. If
  // the line is missing the answer is 0, which makes the comparison in the test fail, not pass.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// What an unlock of a large vault leaves behind: memory freed in the heap of
// a worker thread, which the heap keeps (a block still in use above it stops
// it from shrinking on its own). Answers that block.
void* leave_freed_memory_behind(std::size_t bytes) {
  void* pin = nullptr;
  std::thread worker([&] {
    std::vector<void*> blocks;
    // For 48 MiB this makes 768 blocks of 64 KiB.
    for (std::size_t made = 0; made < bytes; made += 64 * 1024) {
      blocks.push_back(std::malloc(64 * 1024));
      // Writing to the block makes its pages resident. Memory that is allocated but untouched
      // would not show in VmRSS.
      std::memset(blocks.back(), 1, 64 * 1024);
    }
    pin = std::malloc(64 * 1024);  // from the top of the heap, above the rest
    for (void* b : blocks) std::free(b);
  });
  // pin is written by the worker, so it may be read only after the join. The caller owns the block
  // and has to free it.
  worker.join();
  return pin;
}

// Every way the vault locks hands back the memory the heap holds free, so that
// what one unlock freed is gone before the next one takes more.
TEST(LockRulesTest, EveryLockHandsTheHeapsFreedMemoryBack) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "a sanitized build keeps its own allocator";
#endif
  // Each entry does its own setup on a signed-in fixture and must leave the vault locked. The idle
  // entry goes one second past its timeout of 60.
  const std::pair<const char*, std::function<void(StateFixture&)>> locks[] = {
      {"the lock command", [](StateFixture& f) { ASSERT_TRUE(lock(*f.state).ok()); }},
      {"the window losing focus",
       [](StateFixture& f) {
         f.set_settings(900, true);
         lock_on_blur(*f.state);
       }},
      {"the idle rule",
       [](StateFixture& f) {
         f.set_settings(60, false);
         f.clock->advance(std::chrono::seconds(61));
         EXPECT_EQ(vault_status_now(*f.state), VaultStatus::locked);
       }},
  };
  constexpr std::size_t kFreed = std::size_t(48) << 20;
  for (const auto& [how, locks_the_vault] : locks) {
    SCOPED_TRACE(how);
    StateFixture f;
    f.start();
    f.sign_in();
    void* pin = leave_freed_memory_behind(kFreed);
    const std::size_t before = resident_bytes();
    locks_the_vault(f);
    const std::size_t after = resident_bytes();
    EXPECT_FALSE(f.unlocked());
    // Half of the 48 MiB has to be gone. The other half is slack for whatever else the process
    // takes or keeps during the lock.
    EXPECT_GT(before, after + kFreed / 2) << "held " << before << " bytes before the lock, " << after << " after";
    // Freed after the second measurement, since without this block the heap could shrink on its
    // own and hide a lock that hands nothing back.
    std::free(pin);
  }
}

}  // namespace
}  // namespace zorvic::client
