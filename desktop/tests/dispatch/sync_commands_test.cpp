// The synchronous commands through handle_message and the whole dispatcher,
// as the page sees them: answers, command errors and plain-text refusals.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "driver_support.hpp"
#include "zorvic/client/session/lock_rules.hpp"
#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/desktop/picked_import.hpp"
#include "zorvic/desktop/sync_operations.hpp"
#include "zorvic/log.hpp"

namespace zorvic::desktop {
namespace {

using test::DriverFixture;

struct Case {
  const char* cmd;
  const char* args;
  std::string line;
};

const std::string kNotLoggedIn = R"({"err":{"code":"error","message":"not logged in","quotes_server":false}})";

TEST(SyncCommands, AnswersAndRefusalsWhileSignedOut) {
  DriverFixture d;
  const std::vector<Case> cases = {
      {"lock", "{}", kNotLoggedIn},
      {"LOCK", "{}", R"({"refused":"Command LOCK not found"})"},
      {"lock ", "{}", R"({"refused":"Command lock  not found"})"},
      {"web_link", R"({"url":"https://u:p@bank.example:8443/x?q#f"})",
       R"({"ok":{"shown":"bank.example:8443","address":"https://bank.example:8443/x?q#f"}})"},
      {"web_link", R"({"url":"HTTPS://Bank.Example:443"})",
       R"({"ok":{"shown":"bank.example","address":"https://bank.example/"}})"},
      {"web_link", R"({"url":"http://10.0.0.1:8080/admin"})",
       R"({"ok":{"shown":"10.0.0.1:8080","address":"http://10.0.0.1:8080/admin"}})"},
      {"web_link", R"({"url":"ftp://files.example"})", R"({"ok":null})"},
      {"web_link", R"({"url":"mailto:a@b.example"})", R"({"ok":null})"},
      {"web_link", R"({"url":"file:///etc/passwd"})", R"({"ok":null})"},
      {"web_link", R"({"url":"bank.example"})", R"({"ok":null})"},
      {"web_link", R"({"url":""})", R"({"ok":null})"},
      {"web_link", "{}",
       R"({"refused":"invalid args `url` for command `web_link`: command web_link missing required key url"})"},
      {"web_link", R"({"url":null})",
       R"({"refused":"invalid args `url` for command `web_link`: invalid type: null, expected a string"})"},
      {"app_resumed", "{}", R"({"ok":null})"},
      {"app_backgrounded", "{}", R"({"ok":null})"},
      {"lock_settings", "{}", R"({"ok":{"idle_timeout_secs":900,"lock_on_blur":false}})"},
      {"set_lock_settings", R"({"settings":5})",
       R"({"refused":"invalid args `settings` for command `set_lock_settings`: invalid type: integer `5`, )"
       R"(expected struct LockSettings"})"},
      {"set_lock_settings", "{}",
       R"({"refused":"invalid args `settings` for command `set_lock_settings`: command set_lock_settings )"
       R"(missing required key settings"})"},
      {"clear_copied_value", "{}", R"({"ok":false})"},
      {"import_progress", "{}", R"({"ok":null})"},
      // Without a token the picked file is only let go: no session needed.
      {"cancel_import", R"({"token":null})", R"({"ok":null})"},
      {"cancel_import", "{}", R"({"ok":null})"},
      {"cancel_import", R"({"token":3})", kNotLoggedIn},
      {"open_web_link", R"x({"url":"javascript:alert(1)"})x",
       R"({"err":{"code":"invalid_url","message":"that is not a web address","quotes_server":false}})"},
      {"telemetry_choice", "{}", R"({"ok":{"enabled":false,"asked":false}})"},
      {"set_telemetry", R"({"enabled":"yes"})",
       R"({"refused":"invalid args `enabled` for command `set_telemetry`: invalid type: string \"yes\", )"
       R"(expected a boolean"})"},
      {"record_crash", R"({"kind":"Javascript","frames":7})",
       R"({"refused":"invalid args `kind` for command `record_crash`: unknown variant `Javascript`, expected )"
       R"(one of `native_panic`, `android_crash`, `javascript`, `ios_signal`"})"},
      {"record_crash", R"({"kind":"javascript"})",
       R"({"refused":"invalid args `frames` for command `record_crash`: command record_crash missing )"
       R"(required key frames"})"},
      {"session_info", "{}", R"({"ok":null})"},
      {"startup_warnings", "{}", R"({"ok":[]})"},
      {"ui_constants", "{}",
       R"({"ok":{"min_password_length":12,"max_message_length":1000,"generated_password_length":20,)"
       R"("max_custom_fields":20,"max_label_length":100,"max_field_length":4096,"max_project_name_length":100,)"
       R"("max_invitees":20,"reveal_hide_after_secs":30,"idle_poll_secs":15,"clipboard_clear_after_secs":30,)"
       R"("default_server":"https://vault.example","allow_custom_server":false,)"
       R"("max_import_file_bytes":134217728,"fingerprint_hex_length":24}})"},
      {"stranded_address", "{}", R"({"ok":null})"},
      {"stranded_address", R"({"remembered":null})", R"({"ok":null})"},
      {"stranded_address", R"({"remembered":"  "})", R"({"ok":null})"},
      {"stranded_address", R"({"remembered":"https://vault.example/"})", R"({"ok":null})"},
      {"stranded_address", R"({"remembered":"https://old-vault.example"})", R"({"ok":null})"},
      {"stranded_address", R"({"remembered":" https://elsewhere.example "})", R"({"ok":"https://elsewhere.example"})"},
      {"stranded_address", R"({"remembered":5})",
       R"({"refused":"invalid args `remembered` for command `stranded_address`: invalid type: integer `5`, )"
       R"(expected a string"})"},
      {"check_invitees", R"({"typed":"a@b.example","queued":[],"members":[],"invites":[]})", kNotLoggedIn},
      {"check_invitees", R"({"typed":"a@b.example","queued":[],"invites":[]})",
       R"({"refused":"invalid args `members` for command `check_invitees`: command check_invitees missing )"
       R"(required key members"})"},
      {"check_invitees", R"({"typed":"a@b.example","queued":"c@d.example","members":[],"invites":[]})",
       R"({"refused":"invalid args `queued` for command `check_invitees`: invalid type: string )"
       R"(\"c@d.example\", expected a sequence"})"},
      {"check_invitees", R"({"typed":null,"queued":[],"members":[],"invites":[]})",
       R"({"refused":"invalid args `typed` for command `check_invitees`: invalid type: null, expected a string"})"},
      {"app_version", "{}", R"({"ok":")" ZORVIC_VERSION R"("})"},
      {"generate_password", R"({"length":7,"symbols":true})",
       R"({"err":{"code":"crypto","message":"invalid input: length must be between 8 and 128","quotes_server":false}})"},
      {"generate_password", R"({"length":129,"symbols":false})",
       R"({"err":{"code":"crypto","message":"invalid input: length must be between 8 and 128","quotes_server":false}})"},
      {"generate_password", R"({"length":-5,"symbols":true})",
       R"({"refused":"invalid args `length` for command `generate_password`: invalid value: integer `-5`, )"
       R"(expected u64"})"},
      {"generate_password", R"({"length":3.5,"symbols":true})",
       R"({"refused":"invalid args `length` for command `generate_password`: invalid type: floating point )"
       R"(`3.5`, expected u64"})"},
      {"generate_password", R"({"length":20})",
       R"({"refused":"invalid args `symbols` for command `generate_password`: command generate_password )"
       R"(missing required key symbols"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(d.line(c.cmd, c.args), c.line) << c.cmd << " " << c.args;
  // None of it reached the platform.
  EXPECT_TRUE(d->platform().opened_urls().empty());
  EXPECT_EQ(d->platform().writes(), 0u);
}

TEST(SyncCommands, ConstantsAnswerTheSameWhetherOrNotAnyoneIsSignedIn) {
  DriverFixture d;
  const std::string before = d.line("ui_constants");
  test::sign_in_unlocked(d->state());
  EXPECT_EQ(d.line("ui_constants"), before);
  EXPECT_EQ(d.line("app_version"), R"({"ok":")" ZORVIC_VERSION R"("})");
}

TEST(SyncCommands, GeneratePassword) {
  DriverFixture d;
  for (bool symbols : {false, true}) {
    auto a =
        d->call("generate_password", symbols ? R"({"length":20,"symbols":true})" : R"({"symbols":false,"length":20})");
    ASSERT_EQ(a.kind, testing::DriverAnswer::Kind::ok) << a.payload;
    ASSERT_EQ(a.payload.size(), 22u) << a.payload;  // a JSON string of 20 characters
    EXPECT_EQ(a.payload.front(), '"');
  }
  auto longest = d->call("generate_password", R"({"length":128,"symbols":true})");
  EXPECT_EQ(longest.kind, testing::DriverAnswer::Kind::ok);
}

TEST(SyncCommands, LockSettingsAreStoredAndAnsweredAsInForce) {
  DriverFixture d;
  // Changing them is a step on the unlocked vault.
  EXPECT_EQ(d.line("set_lock_settings", R"({"settings":{"lock_on_blur":true}})"), kNotLoggedIn);
  test::sign_in_unlocked(d->state());
  EXPECT_EQ(d.line("set_lock_settings", R"({"settings":{"idle_timeout_secs":60,"lock_on_blur":true}})"),
            R"({"ok":{"idle_timeout_secs":60,"lock_on_blur":true}})");
  // A timeout under 5 seconds is refused by the lock rules; nothing changes.
  auto refused = d->call("set_lock_settings", R"({"settings":{"idle_timeout_secs":4}})");
  EXPECT_EQ(refused.kind, testing::DriverAnswer::Kind::err) << refused.payload;
  // Positional form; a missing timeout means the default, null means never.
  EXPECT_EQ(d.line("set_lock_settings", R"({"settings":[null]})"),
            R"({"ok":{"idle_timeout_secs":null,"lock_on_blur":false}})");
  EXPECT_EQ(d.line("set_lock_settings", R"({"settings":{"lock_on_blur":true}})"),
            R"({"ok":{"idle_timeout_secs":900,"lock_on_blur":true}})");
  d.restart();
  EXPECT_EQ(d.line("lock_settings"), R"({"ok":{"idle_timeout_secs":900,"lock_on_blur":true}})");
}

TEST(SyncCommands, TelemetryChoiceAndCrashReports) {
  DriverFixture d;
  const std::string crash = R"({"kind":"javascript","frames":["app.js:10:5","screens.js:3:1"]})";
  const auto pending = d.dir / "data" / "pending-crashes.json";
  // While reports are off a crash report is dropped.
  EXPECT_EQ(d.line("record_crash", crash), R"({"ok":null})");
  EXPECT_FALSE(std::filesystem::exists(pending));

  EXPECT_EQ(d.line("set_telemetry", R"({"enabled":true})"), R"({"ok":null})");
  EXPECT_EQ(d.line("telemetry_choice"), R"({"ok":{"enabled":true,"asked":true}})");
  EXPECT_EQ(d.line("record_crash", crash), R"({"ok":null})");
  EXPECT_TRUE(std::filesystem::exists(pending));
  d.restart();
  EXPECT_EQ(d.line("telemetry_choice"), R"({"ok":{"enabled":true,"asked":true}})");
  EXPECT_EQ(d.line("set_telemetry", R"({"enabled":false})"), R"({"ok":null})");
  EXPECT_EQ(d.line("telemetry_choice"), R"({"ok":{"enabled":false,"asked":true}})");
}

TEST(SyncCommands, SessionInfoLockAndResume) {
  DriverFixture d;
  test::sign_in_unlocked(d->state(), "me@b.example");
  std::string fingerprint;
  {
    auto s = d->state().session.lock();
    fingerprint = *(*s)->fingerprint;
  }
  const std::string unlocked = R"({"state":"unlocked","email":"me@b.example","server_url":"https://vault.example",)"
                               R"("fingerprint":")" +
                               fingerprint + R"(","password_login":true,"google_email":null})";
  EXPECT_EQ(d.line("session_info"), R"({"ok":)" + unlocked + "}");
  EXPECT_EQ(d.line("app_resumed"), R"({"ok":)" + unlocked + "}");
  EXPECT_EQ(d.line("lock"), R"({"ok":null})");
  EXPECT_FALSE(test::vault_unlocked(d->state()));
  EXPECT_EQ(d.line("session_info"),
            R"({"ok":{"state":"locked","email":"me@b.example","fingerprint":")" + fingerprint + R"("}})");
  EXPECT_EQ(d.line("lock"), R"({"ok":null})");  // a locked vault stays locked
}

TEST(SyncCommands, StartupWarningsAreAnsweredOnce) {
  DriverFixture d;
  d.driver.reset();
  std::ofstream(d.dir / "data" / "settings.json") << "{ not json";
  d.restart();
  auto first = d->call("startup_warnings");
  ASSERT_EQ(first.kind, testing::DriverAnswer::Kind::ok);
  EXPECT_NE(first.payload, "[]");
  EXPECT_EQ(first.payload.front(), '[');
  EXPECT_EQ(d.line("startup_warnings"), R"({"ok":[]})");
}

TEST(SyncCommands, ClearCopiedValueClearsOnlyWhatThisAppCopied) {
  DriverFixture d;
  auto& state = d->state();
  const std::string value = "hunter2 but longer";
  auto arm = [&] {
    *state.copied->hash.lock() =
        crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  };
  arm();
  d->platform().set_clipboard(value, true);
  EXPECT_EQ(d.line("clear_copied_value"), R"({"ok":true})");
  EXPECT_EQ(d->platform().clipboard(), std::nullopt);

  arm();
  d->platform().copy_elsewhere("the person's own text");
  EXPECT_EQ(d.line("clear_copied_value"), R"({"ok":false})");
  EXPECT_EQ(d->platform().clipboard(), std::optional<std::string>("the person's own text"));
}

TEST(SyncCommands, ImportProgressWhileAnImportRuns) {
  DriverFixture d;
  auto& state = d->state();
  *state.import_progress->lock() = client::ImportProgress{2, 5};
  EXPECT_EQ(d.line("import_progress"), R"({"ok":null})");  // none runs
  state.import_running->store(true);
  EXPECT_EQ(d.line("import_progress"), R"({"ok":{"saved":2,"total":5}})");
  state.import_progress->set_poisoned(true);
  EXPECT_EQ(d.line("import_progress"), R"({"ok":null})");
}

// What is opened is what web_link shows the page: never the user name and
// password a stored URL may carry, and Unicode white space around it is not
// part of it.
TEST(SyncCommands, OpenWebLinkOpensTheAddressWithoutCredentials) {
  DriverFixture d;
  EXPECT_EQ(d.line("web_link", R"({"url":"\u00a0https://Bank.example/a\u3000"})"),
            R"({"ok":{"shown":"bank.example","address":"https://bank.example/a"}})");
  EXPECT_EQ(d.line("open_web_link", R"({"url":"\u00a0https://ann:hunter2@bank.example:8443/login "})"),
            R"({"ok":null})");
  EXPECT_EQ(d->platform().opened_urls(), std::vector<std::string>{"https://bank.example:8443/login"});
}

TEST(SyncCommands, OpenWebLinkGoesThroughTheBrowserTrip) {
  DriverFixture d;
  auto& state = d->state();
  // Signed out: opened, no trip stamped.
  EXPECT_EQ(d.line("open_web_link", R"({"url":" https://bank.example/login "})"), R"({"ok":null})");
  EXPECT_EQ(d->platform().opened_urls(), std::vector<std::string>{"https://bank.example/login"});
  EXPECT_FALSE(state.browser_trip_at.lock()->has_value());

  // Unlocked: the trip is stamped, so the absence it causes is excused.
  test::sign_in_unlocked(state);
  EXPECT_EQ(d.line("open_web_link", R"({"url":"http://intranet.example:8080/"})"), R"({"ok":null})");
  EXPECT_TRUE(state.browser_trip_at.lock()->has_value());

  // A browser that cannot be opened: the stamp goes again, and the log has
  // the fixed text only (the platform's text may quote the address).
  state.browser_trip_at.lock()->reset();
  d->platform().fail_open("no browser for https://bank.example/");
  log::ScopedCapture capture;
  EXPECT_EQ(d.line("open_web_link", R"({"url":"https://bank.example"})"),
            R"({"err":{"code":"error","message":"could not open your browser","quotes_server":false}})");
  EXPECT_FALSE(state.browser_trip_at.lock()->has_value());
  const auto warned = capture.with_message("could not open the browser for a secret's URL");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_TRUE(warned[0].fields.empty());
}

// What reaches the browser is exactly the address web_link answers: never the
// user name or password the stored text carries, never the raw text.
TEST(SyncCommands, OpenWebLinkOpensWhatWebLinkAnswers) {
  const std::vector<std::string> texts = {
      "https://user:pw@bank.example/a", "https://:pw@bank.example:8443/a?q#f", "HTTP://user@Intranet.Example/",
      "\u00a0\u3000https://u:p@bank.example\u2003",  // Unicode white space around it
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    DriverFixture d;
    EXPECT_EQ(d.line("open_web_link", R"({"url":")" + text + R"("})"), R"({"ok":null})");
    const auto answered = d.line("web_link", R"({"url":")" + text + R"("})");
    const auto urls = d->platform().opened_urls();
    ASSERT_EQ(urls.size(), 1u);
    const std::string& opened = urls[0];
    EXPECT_NE(answered.find(R"("address":")" + opened + R"("})"), std::string::npos) << answered;
    EXPECT_EQ(opened.find('@'), std::string::npos);
    EXPECT_EQ(opened.find("pw"), std::string::npos);
  }
}

TEST(SyncCommands, ExportFileNameUsesTheLocalDate) {
  std::tm day{};
  day.tm_year = 2024 - 1900;
  day.tm_mon = 4;
  day.tm_mday = 1;
  EXPECT_EQ(export_file_name(day), "zorvic-export-2024-05-01.json");

  DriverFixture d;
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_EQ(d.line("export_file_name"), R"({"ok":")" + export_file_name(today) + R"("})");
}

TEST(SyncCommands, CheckInviteesAnswersTheCheckInThePagesForm) {
  DriverFixture d;
  test::sign_in_unlocked(d->state(), "me@b.example");
  EXPECT_EQ(d.line("check_invitees",
                   R"({"typed":"Ann@X.example;\u00a0bo@y.example\n","queued":[],"members":[],"invites":[]})"),
            R"({"ok":{"accepted":["Ann@X.example","bo@y.example"],"problem":null}})");
  EXPECT_EQ(d.line("check_invitees", R"({"typed":"ann@x.example","queued":[],"members":["ANN@x.example"],)"
                                     R"("invites":["ann@x.example"]})"),
            R"({"ok":{"accepted":[],"problem":{"kind":"already_a_member","address":"ann@x.example"}}})");
  EXPECT_EQ(d.line("check_invitees", R"({"typed":"ann@x.example ME@b.example","queued":[],"members":[],"invites":[]})"),
            R"({"ok":{"accepted":[],"problem":{"kind":"your_own_address"}}})");

  std::string queued;
  for (int i = 0; i < 20; ++i) {
    if (i) queued += ',';
    queued += "\"q";
    queued += std::to_string(i);
    queued += "@x.example\"";
  }
  EXPECT_EQ(
      d.line("check_invitees", R"({"typed":"new@x.example","members":[],"invites":[],"queued":[)" + queued + "]}"),
      R"({"ok":{"accepted":[],"problem":{"kind":"too_many","max":20}}})");

  EXPECT_EQ(d.line("lock"), R"({"ok":null})");
  EXPECT_EQ(d.line("check_invitees", R"({"typed":"","queued":[],"members":[],"invites":[]})"),
            R"({"err":{"code":"vault_locked","message":"the vault is locked; enter your passphrase to open it",)"
            R"("quotes_server":false}})");
}

struct CancelImportFixture : DriverFixture {
  std::shared_ptr<PickedImport> picked;
  CancelImportFixture() : picked((*this)->app().state().get<PickedImport>()) {
    picked->set_if_newer(4, "/home/me/passwords.csv");
  }
  bool file_picked() const { return picked->path().has_value(); }

  void prepare(std::uint32_t ticket) {
    auto s = (*this)->state().session.lock();
    (*s)->vault->prepared_import = std::make_shared<client::PreparedImport>(client::PreparedImport{ticket});
  }
  std::optional<std::uint32_t> prepared_ticket() {
    auto s = (*this)->state().session.lock();
    const auto& prepared = (*s)->vault->prepared_import;
    return prepared ? std::optional<std::uint32_t>(prepared->ticket) : std::nullopt;
  }
};

TEST(SyncCommands, CancelImportRefusesAnIllTypedTokenAndKeepsThePickedFile) {
  CancelImportFixture d;
  const std::vector<Case> cases = {
      {"cancel_import", R"({"token":-1})",
       R"({"refused":"invalid args `token` for command `cancel_import`: invalid value: integer `-1`, expected u32"})"},
      {"cancel_import", R"({"token":4294967296})",
       R"({"refused":"invalid args `token` for command `cancel_import`: invalid value: integer `4294967296`, )"
       R"(expected u32"})"},
      {"cancel_import", R"({"token":"abc"})",
       R"({"refused":"invalid args `token` for command `cancel_import`: invalid type: string \"abc\", )"
       R"(expected u32"})"},
      {"cancel_import", R"({"token":1.5})",
       R"({"refused":"invalid args `token` for command `cancel_import`: invalid type: floating point `1.5`, )"
       R"(expected u32"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.line(c.cmd, c.args), c.line) << c.args;
    EXPECT_TRUE(d.file_picked()) << c.args;
  }
}

TEST(SyncCommands, CancelImportLetsGoOfThePickedFileThenDropsThePreparedImportOfItsToken) {
  CancelImportFixture d;
  // Signed out with a token: the file is let go before the session refuses.
  EXPECT_EQ(d.line("cancel_import", R"({"token":4})"), kNotLoggedIn);
  EXPECT_FALSE(d.file_picked());

  test::sign_in_unlocked(d->state());
  d.prepare(5);
  EXPECT_EQ(d.line("cancel_import", R"({"token":null})"), R"({"ok":null})");
  EXPECT_EQ(d.line("cancel_import", R"({"token":4})"), R"({"ok":null})");
  EXPECT_EQ(d.prepared_ticket(), 5u);
  EXPECT_EQ(d.line("cancel_import", R"({"token":5})"), R"({"ok":null})");
  EXPECT_EQ(d.prepared_ticket(), std::nullopt);

  // A later pick is let go again; the ticket stays, so an older pick loses.
  EXPECT_TRUE(d.picked->set_if_newer(6, "/home/me/export.json"));
  EXPECT_EQ(d.line("lock"), R"({"ok":null})");
  EXPECT_EQ(d.line("cancel_import", R"({"token":6})"),
            R"({"err":{"code":"vault_locked","message":"the vault is locked; enter your passphrase to open it",)"
            R"("quotes_server":false}})");
  EXPECT_FALSE(d.file_picked());
  EXPECT_FALSE(d.picked->set_if_newer(6, "/home/me/old.csv"));
}

}  // namespace
}  // namespace zorvic::desktop
