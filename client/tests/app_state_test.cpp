// Start-up: what AppState::create reads, sets aside, reopens and warns about.
#include <gtest/gtest.h>

#include "app_state_fixture.hpp"
#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/log.hpp"

namespace zorvic::client {
namespace {

using test::StateFixture;

// The same text fills each encrypted member of the saved session. The tests here check the locked
// state, the address, the logs and the file on disk, so nothing has to decrypt.
const char* kSealed = "{\"v\": 1, \"nonce\": \"AAAAAAAAAAAAAAAA\", \"ciphertext\": \"AAAAAAAAAAAAAAAAAAAAAA==\"}";

// Builds a whole saved-session record by joining text, with no escaping, so `server` must not
// contain quotes or backslashes. The user id matches the one `enroll` writes. The email differs on
// purpose, with capitals and a trailing space, so a test can see whether start-up keeps it as
// saved.
std::string saved_session_text(const std::string& server, bool signed_in) {
  const std::string s = kSealed;
  return "{\"format\": 2, \"user_id\": 42, \"email\": \"Ann@Example.com \", \"server_url\": \"" + server +
         "\", \"signed_in\": " + (signed_in ? "true" : "false") +
         ", \"device_id\": 3, \"encrypted_private_key\": " + s + ", \"device\": {\"private_key\": " + s +
         ", \"self_wrap_key\": " + s + "}, \"key_by_device\": " + s + ", \"key_by_passphrase\": " + s +
         ", \"credentials\": " + s + ", \"device_only_key\": " + s + "}";
}

// Turns biometric unlock on for account 42, the account in `saved_session_text`. Without this file
// a signed-in saved session is refused. Call it before `start()`, because the directory is read
// there.
void enroll(const test::TempDir& dir) {
  test::write_text(dir / "device-unlock.json", "{\"account\": {\"user_id\": 42, \"email\": \"ann@example.com\"}}");
}

// A new temporary directory is empty, so the subfolder has to exist before the file can be written
// into it.
void write_saved(const test::TempDir& dir, const std::string& text) {
  std::filesystem::create_directories(dir / "device-only");
  test::write_text(dir / "device-only" / "saved-session.json", text);
}

// With no files to read, each part of the state falls back to its default and a missing file earns
// no warning.
TEST(StartupTest, AnEmptyDirectoryGivesDefaults) {
  StateFixture f;
  auto state = f.start();
  EXPECT_TRUE(startup_warnings(*state)->empty());
  EXPECT_FALSE(f.signed_in());
  EXPECT_EQ(*state->settings.lock(), LockSettings{});
  EXPECT_TRUE(state->known_keys.lock()->servers.empty());
  EXPECT_EQ(state->telemetry.choice(), std::make_pair(false, false));
  EXPECT_FALSE(state->enrollment.lock()->has_value());
  // Exact equality works because nothing advances the manual clock between start-up and this
  // check.
  EXPECT_EQ(*state->last_activity.lock(), f.clock->stamp());
  EXPECT_EQ(state->next_import_ticket.load(), 1u);
  // The copy counter starts at 0, so the first copy becomes generation 1.
  EXPECT_EQ(state->copied->generation.load(), 0u);
  EXPECT_EQ(state->saved_session_path, f.dir / "device-only" / "saved-session.json");
  EXPECT_TRUE(f.dir.names().empty());  // nothing is written at start-up
}

// Each file is broken in a different way: an object without the expected content, an empty file, a
// wrong type, text after the end of the JSON, and a repeated key. One bad file must not keep the
// others from being handled, and start-up still succeeds.
TEST(StartupTest, FiveUnparseableFilesAreSetAsideWithFiveWarningsInOrder) {
  StateFixture f;
  test::write_text(f.dir / "known_keys.json", "{}");
  test::write_text(f.dir / "settings.json", "");
  test::write_text(f.dir / "device-unlock.json", "{\"account\": 5}");
  write_saved(f.dir, "{\"format\": 2} trailing");
  test::write_text(f.dir / "telemetry.json", "{\"enabled\": true, \"enabled\": true}");
  // The capture has to exist before `start()`, since the messages are logged during start-up.
  log::ScopedCapture logs;
  auto state = f.start();

  const std::string t = "20260101000000";  // the manual clock's wall time, UTC
  // The suffix follows the full name, extension included: `settings.json` becomes
  // `settings.json.corrupt-20260101000000`.
  const auto moved = [&](const std::string& rel) { return (f.dir / (rel + ".corrupt-" + t)).string(); };
  const std::vector<std::string> expected = {
      "The saved key fingerprints could not be read and were moved to " + moved("known_keys.json") +
          ". People you confirmed before will need confirming again.",
      "Your lock settings could not be read and were moved to " + moved("settings.json") +
          ". The vault is back to locking after 15 minutes.",
      "Whether biometric unlock was on could not be read, and the file was moved to " + moved("device-unlock.json") +
          ". It is off until you turn it on again.",
      "The session saved for biometric unlock could not be read, and the file was moved to " +
          moved("device-only/saved-session.json") +
          ". Sign in with your passphrase; biometric unlock turns itself back on.",
      "Your choice about sharing usage and crash reports could not be read and was moved to " +
          moved("telemetry.json") + ". Nothing will be sent until you choose again.",
  };
  // Comparing whole vectors pins the order of the warnings as well as their wording.
  EXPECT_EQ(*startup_warnings(*state), expected);
  for (const char* label :
       {"known keys file", "settings file", "biometric unlock file", "saved session file", "telemetry choice"}) {
    EXPECT_EQ(logs.with_message(std::string(label) + " was unreadable").size(), 1u) << label;
  }
  // The listing covers the top level alone, so the saved session, renamed inside its subfolder,
  // shows here just as `device-only`.
  EXPECT_EQ(f.dir.names(),
            (std::set<std::string>{"known_keys.json.corrupt-" + t, "settings.json.corrupt-" + t,
                                   "device-unlock.json.corrupt-" + t, "device-only", "telemetry.json.corrupt-" + t}));
  EXPECT_EQ(*state->settings.lock(), LockSettings{});
  EXPECT_FALSE(f.signed_in());
}

// A directory in place of a file makes the read itself fail, which is not the same as bad content.
// Start-up then returns an error instead of falling back to defaults, and the step already taken
// for the earlier file is not undone.
TEST(StartupTest, AFileThatCannotBeReadStopsStartUpAndStaysPut) {
  StateFixture f;
  test::write_text(f.dir / "known_keys.json", "{}");          // set aside first
  std::filesystem::create_directory(f.dir / "settings.json");  // then a read failure
  auto r = AppState::create(f.config());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().kind, IoErrorKind::invalid_data);
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "settings.json"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "known_keys.json.corrupt-20260101000000"));
}

// The file parses, so it is neither moved nor warned about. The unusable id switches reporting
// off, but the fact that the person was asked survives: enabled and asked go in as true, true and
// come out as false, true.
TEST(StartupTest, ReportsStayOnOnlyWithAValidInstallId) {
  StateFixture f;
  test::write_text(f.dir / "telemetry.json", "{\"enabled\": true, \"asked\": true, \"install_id\": \"ABC\"}");
  auto state = f.start();
  EXPECT_EQ(state->telemetry.choice(), std::make_pair(false, true));
  EXPECT_FALSE(state->telemetry.queue()->lock()->install_id);
  EXPECT_TRUE(startup_warnings(*state)->empty());
  EXPECT_FALSE(detail::crash_recording());
}

// The saved address has a capitalised host and a final slash, and the client ends up with the
// plain form. The email is reported exactly as saved, and its different spelling from the enrolled
// one does not prevent reopening.
TEST(StartupTest, ASavedSessionIsReopenedLockedForTheCheckedAddress) {
  StateFixture f;
  enroll(f.dir);
  write_saved(f.dir, saved_session_text("https://VAULT.example.com/", true));
  auto state = f.start();
  auto info = session_info(*state);
  ASSERT_TRUE(info && *info);
  EXPECT_EQ(std::get<LockedInfo>(**info), (LockedInfo{"Ann@Example.com ", std::nullopt}));
  // `s` holds the session lock until the test ends. Call nothing below this line that takes the
  // lock again, such as `f.signed_in()` or `session_info`.
  auto s = state->session.lock();
  EXPECT_EQ((*s)->api_client.base(), "https://vault.example.com");
  EXPECT_TRUE(std::filesystem::exists(state->saved_session_path));
}

// Being signed out is not a refusal: the record stays on disk and no refusal is logged, unlike in
// the next test.
TEST(StartupTest, ASignedOutSavedSessionIsKeptWithoutASession) {
  StateFixture f;
  enroll(f.dir);
  write_saved(f.dir, saved_session_text(test::kDefaultServer, false));
  log::ScopedCapture logs;
  auto state = f.start();
  EXPECT_FALSE(f.signed_in());
  EXPECT_TRUE(std::filesystem::exists(state->saved_session_path));
  EXPECT_TRUE(logs.with_message("not reopening the saved session").empty());
}

// A refused record is removed, so the same refusal does not come back at the next start.
TEST(StartupTest, ARefusedSavedSessionIsLoggedAndDeleted) {
  StateFixture f;
  write_saved(f.dir, saved_session_text(test::kDefaultServer, true));  // nobody enrolled
  log::ScopedCapture logs;
  auto state = f.start();
  EXPECT_FALSE(f.signed_in());
  EXPECT_FALSE(std::filesystem::exists(state->saved_session_path));
  auto lines = logs.with_message("not reopening the saved session");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::info);
  EXPECT_EQ(lines[0].field("user_id"), "42");
  EXPECT_EQ(lines[0].field("reason"), "biometric unlock is not on for its account");
}

// The terminate handler belongs to the whole process, not to one state. Both states are alive
// here, and starting the second must leave the handler found after the first.
TEST(StartupTest, TheCrashHookIsInstalledOncePerProcess) {
  StateFixture a;
  a.start();
  const std::terminate_handler first = std::get_terminate();
  StateFixture b;
  b.start();
  EXPECT_EQ(std::get_terminate(), first);
}

}  // namespace
}  // namespace zorvic::client
