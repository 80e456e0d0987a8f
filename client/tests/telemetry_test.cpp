/*
 * Checks the usage and crash reports of the client from their JSON form up to the upload. The
 * first tests take the value types and the settings file on their own; TelemetryTest then drives
 * the Telemetry object of a started state, and the upload tests run it on a real Runtime against a
 * loopback server. An event is pushed to a queue, take_batch() moves the waiting events and the
 * pending crash reports into one Batch and marks the queue as sending, and a SendingGuard clears
 * that mark when it goes. Reports are off until set_choice(true), so nearly every test of the
 * queue begins with that call.
 */
#include "zorvic/client/reports/telemetry.hpp"

#include <gtest/gtest.h>

#include "app_state_fixture.hpp"
#include "raw_http_server.hpp"
#include "runtime_support.hpp"
#include "zorvic/testing/vault_server.hpp"
#include "zorvic/testing/vault_state.hpp"
#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// The event for tests in which the kind does not matter; it carries no further member, so its JSON
// is just the event name.
const UsageEvent kCreated = UsageEvent::plain(UsageEvent::Kind::secret_created);

// Builds a crash report with a single frame. The tests count on collect_crash_frames() keeping
// texts such as "app.js:3" unchanged, as they look for them again in the JSON and in the batches.
CrashReport report_at(const std::string& where) {
  CrashReport r;
  r.kind = CrashKind::javascript;
  r.frames = collect_crash_frames({where});
  return r;
}

// The whole text is compared, so the order of the members and the absence of spaces are fixed too.
// The count never appears as a number: 101 is written as "many".
TEST(UsageEventTest, EventsAndBatchesAreWrittenAsCompactJson) {
  Batch b;
  b.install_id = "0123456789abcdef0123456789abcdef";
  b.events = {UsageEvent::signed_in(SignInMethod::google), kCreated, UsageEvent::unlocked(UnlockMethod::passphrase),
              UsageEvent::import_finished(count_bucket(101)), UsageEvent::screen_viewed(Screen::secret_detail)};
  b.crashes = {report_at("app.js:3")};
  EXPECT_EQ(json::to_string(b),
            "{\"install_id\":\"0123456789abcdef0123456789abcdef\",\"events\":["
            "{\"event\":\"signed_in\",\"method\":\"google\"},{\"event\":\"secret_created\"},"
            "{\"event\":\"unlocked\",\"method\":\"passphrase\"},{\"event\":\"import_finished\",\"count\":\"many\"},"
            "{\"event\":\"screen_viewed\",\"screen\":\"secret_detail\"}],"
            "\"crashes\":[{\"kind\":\"javascript\",\"frames\":[\"app.js:3\"]}]}");
}

// Each bucket is tested at its edges: 0 is none, 1 to 10 few, 11 to 100 some, and 101 is already
// many.
TEST(UsageEventTest, CountBuckets) {
  const std::pair<std::uint64_t, CountBucket> cases[] = {{0, CountBucket::none},   {1, CountBucket::few},
                                                         {10, CountBucket::few},   {11, CountBucket::some},
                                                         {100, CountBucket::some}, {101, CountBucket::many}};
  for (auto [n, b] : cases) EXPECT_EQ(count_bucket(n), b) << n;
}

// Names are matched with their exact case, so "Vault" is refused. A value that comes from the page
// may also be an object with the name as its only key and null as its value.
TEST(UsageEventTest, ScreenAndCrashKindNamesReadExactly) {
  EXPECT_EQ(*json::decode<Screen>("\"vault\""), Screen::vault);
  EXPECT_FALSE(json::decode<Screen>("\"Vault\""));
  auto s = json::from_value<Screen>(*json::parse_page("{\"vault\": null}"), json::Origin::page);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Screen::vault);
  EXPECT_FALSE(json::decode<CrashKind>("\"Javascript\""));
  EXPECT_EQ(*json::decode<CrashKind>("\"ios_signal\""), CrashKind::ios_signal);
}

TEST(TelemetryFileTest, WritesEveryMemberAndReadsDefaults) {
  test::TempDir dir;
  ASSERT_TRUE(save_telemetry_file(dir / "telemetry.json", TelemetryFile{false, true, std::nullopt}));
  EXPECT_EQ(test::read_text(dir / "telemetry.json"),
            "{\n  \"enabled\": false,\n  \"asked\": true,\n  \"install_id\": null\n}");
  // A missing "enabled" reads as false and a missing "install_id" as none, while the unknown
  // member "other" is passed over without an error.
  test::write_text(dir / "telemetry.json", "{\"asked\": true, \"other\": 1}");
  auto r = load_telemetry_file(dir / "telemetry.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (TelemetryFile{false, true, std::nullopt}));
  // The same record is also accepted as an array, with its values in the order enabled, asked,
  // install_id.
  test::write_text(dir / "telemetry.json", "[true, true, \"0123456789abcdef0123456789abcdef\"]");
  r = load_telemetry_file(dir / "telemetry.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->install_id, "0123456789abcdef0123456789abcdef");
}

// Reports that are on without a valid id are switched off and the id is cleared, but "asked" stays
// as it was. The second row shows that upper-case hex digits do not make a valid id.
TEST(TelemetryFileTest, SettlingKeepsReportsOnOnlyWithAValidId) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  struct Case {
    TelemetryFile in;
    TelemetryFile out;
  };
  const Case cases[] = {
      {{true, true, good}, {true, true, good}},
      {{true, true, "0123456789ABCDEF0123456789ABCDEF"}, {false, true, std::nullopt}},
      {{true, false, std::nullopt}, {false, false, std::nullopt}},
      {{false, true, "not an id"}, {false, true, "not an id"}},  // off keeps whatever it holds
  };
  for (const auto& c : cases) EXPECT_EQ(settle_telemetry_choice(c.in), c.out);
}

// GoogleTest builds a new fixture object for each test, so no choice, queue or file carries over
// from one test to the next.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override { f.start(); }
  Telemetry& t() { return f.state->telemetry; }
  std::filesystem::path file() { return f.dir / "telemetry.json"; }
  std::filesystem::path crashes() { return f.dir / "pending-crashes.json"; }
  StateFixture f;
};

TEST_F(TelemetryTest, AFreshInstallCollectsNothingAndWritesNothing) {
  // The pair is (enabled, asked): here the user has neither agreed nor been asked.
  EXPECT_EQ(t().choice(), std::make_pair(false, false));
  EXPECT_FALSE(t().push(kCreated));
  EXPECT_FALSE(t().take_batch());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(TelemetryTest, AnsweringNoIsRememberedAsAsked) {
  ASSERT_TRUE(t().set_choice(false));
  EXPECT_EQ(test::read_text(file()), "{\n  \"enabled\": false,\n  \"asked\": true,\n  \"install_id\": null\n}");
  EXPECT_EQ(t().choice(), std::make_pair(false, true));
}

TEST_F(TelemetryTest, TurningOnMakesANewIdEachTime) {
  ASSERT_TRUE(t().set_choice(true));
  auto first = load_telemetry_file(file());
  ASSERT_TRUE(first && first->install_id);
  EXPECT_TRUE(telemetry::is_install_id(*first->install_id));
  EXPECT_TRUE(first->enabled && first->asked);
  EXPECT_TRUE(detail::crash_recording());

  // With the file deleted first, its absence after the call proves that a repeated "yes" did not
  // save again. Turning reports off and on is what brings a new id.
  std::filesystem::remove(file());
  ASSERT_TRUE(t().set_choice(true));  // on and asked already: nothing is written
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_TRUE(t().set_choice(false));
  EXPECT_FALSE(detail::crash_recording());
  ASSERT_TRUE(t().set_choice(true));
  auto second = load_telemetry_file(file());
  ASSERT_TRUE(second && second->install_id);
  EXPECT_NE(*second->install_id, *first->install_id);
}

TEST_F(TelemetryTest, TurningOffClearsTheQueueAndThePendingCrashes) {
  ASSERT_TRUE(t().set_choice(true));
  ASSERT_TRUE(t().keep_crash(report_at("app.js:1")));
  ASSERT_TRUE(std::filesystem::exists(crashes()));
  // This leaves an event waiting beside the crash file, so that turning off has both to clear.
  t().push(kCreated);
  ASSERT_TRUE(t().set_choice(false));
  EXPECT_FALSE(std::filesystem::exists(crashes()));
  EXPECT_TRUE(t().queue()->lock()->events.empty());
  EXPECT_FALSE(t().queue()->lock()->install_id);
  // A crash that is dropped because recording is off still counts as success; only the missing
  // file shows that nothing was kept.
  ASSERT_TRUE(t().keep_crash(report_at("app.js:2")));  // recording is off: dropped
  EXPECT_FALSE(std::filesystem::exists(crashes()));

  test::write_text(crashes(), "[]");
  ASSERT_TRUE(t().set_choice(false));  // off while off: written again, leftovers removed
  EXPECT_FALSE(std::filesystem::exists(crashes()));
}

TEST_F(TelemetryTest, AFailedSaveKeepsTheEarlierChoiceInForce) {
  ASSERT_TRUE(t().set_choice(true));
  const auto id = t().queue()->lock()->install_id;
  std::filesystem::remove(file());
  // A directory with an entry in it now stands where the file belongs. It can neither be opened
  // for writing nor be replaced by renaming a file over it, so the save has to fail.
  std::filesystem::create_directories(file() / "x");
  auto r = t().set_choice(false);
  ASSERT_FALSE(r);
  // The choice, the id, the crash flag and the process-wide recording switch must all still say
  // "on": a choice that could not be saved may not take effect in part.
  EXPECT_EQ(t().choice(), std::make_pair(true, true));
  EXPECT_EQ(t().queue()->lock()->install_id, id);
  EXPECT_TRUE(t().crash_flag());
  EXPECT_TRUE(detail::crash_recording());

  auto via_command = set_telemetry(*f.state, false);
  ASSERT_FALSE(via_command);
  EXPECT_EQ(via_command.error().code, ErrorCode::storage);
  // rfind() with position 0 tests for a prefix; the rest of the message depends on how the save
  // failed.
  EXPECT_EQ(via_command.error().message.rfind("could not save your choice about reports: ", 0), 0u);
}

TEST_F(TelemetryTest, ASendIsDueForTheFirstEventTheTwentiethOrAfterSixtySeconds) {
  ASSERT_TRUE(t().set_choice(true));
  EXPECT_TRUE(t().push(kCreated));  // nothing taken since start-up
  auto first = t().take_batch();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->events.size(), 1u);
  // An event pushed while a batch is being sent is queued but does not ask for another send. It
  // stays behind as the first event of the next batch once the guard below has cleared the mark.
  EXPECT_FALSE(t().push(kCreated));  // sending
  { SendingGuard done(t().queue()); }

  // The count starts at 2 because the event pushed during the send is already waiting. Events 2 to
  // 19 are not enough, and the next push makes twenty.
  for (int i = 2; i < 20; ++i) EXPECT_FALSE(t().push(kCreated)) << i;
  EXPECT_TRUE(t().push(kCreated));  // the twentieth waiting
  auto second = t().take_batch();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->events.size(), 20u);
  { SendingGuard done(t().queue()); }

  // Time is moved on the fixture's clock, so nothing sleeps. At 59 s after the last batch a single
  // event has to wait; at exactly 60 s a push is due again.
  f.clock->advance(59s);
  EXPECT_FALSE(t().push(kCreated));
  f.clock->advance(1s);
  EXPECT_TRUE(t().push(kCreated));
}

TEST_F(TelemetryTest, TheQueueKeepsTheNewestHundred) {
  ASSERT_TRUE(t().set_choice(true));
  t().push(UsageEvent::screen_viewed(Screen::lock));
  ASSERT_TRUE(t().take_batch());  // an upload is in flight from here on
  t().push(UsageEvent::screen_viewed(Screen::vault));
  // The screen event and these 99 make exactly 100, so the screen event is still at the front. One
  // more push drops it, and the size stays at 100.
  for (int i = 0; i < 99; ++i) t().push(kCreated);
  EXPECT_EQ(t().queue()->lock()->events.front(), UsageEvent::screen_viewed(Screen::vault));
  t().push(kCreated);  // the 101st pushes out the oldest
  auto q = t().queue()->lock();
  EXPECT_EQ(q->events.size(), 100u);
  EXPECT_EQ(q->events.front(), kCreated);
}

TEST_F(TelemetryTest, ABatchTakesAtMostFiveCrashesAndRemovesTheirFile) {
  ASSERT_TRUE(t().set_choice(true));
  std::vector<CrashReport> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(report_at("app.js:" + std::to_string(i)));
  // The file is written directly, so all seven reports are passed in at once. The batch takes the
  // first five, "app.js:0" to "app.js:4", and as the file is then removed the last two do not stay
  // in it for a later batch.
  ASSERT_TRUE(save_pending_crashes(crashes(), seven));
  auto batch = t().take_batch();  // crash reports alone make a batch
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->events.empty());
  ASSERT_EQ(batch->crashes.size(), 5u);
  EXPECT_EQ(batch->crashes[4].frames[0].text(), "app.js:4");
  EXPECT_FALSE(std::filesystem::exists(crashes()));
}

TEST_F(TelemetryTest, AnUnreadableCrashFileCountsAsNoneAndIsRemoved) {
  ASSERT_TRUE(t().set_choice(true));
  // The text is well-formed JSON; it is the frame "a b" that makes it unreadable. The event pushed
  // next gives take_batch() something to return although no crash report can be read.
  test::write_text(crashes(), "[{\"kind\": \"javascript\", \"frames\": [\"a b\"]}]");
  t().push(kCreated);
  auto batch = t().take_batch();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->crashes.empty());
  EXPECT_FALSE(std::filesystem::exists(crashes()));
}

// Records one event from a task of the runtime, as a command does.
void record_in_task(Runtime& rt, AppState& state, UsageEvent e) {
  // record() starts an upload only on the runtime; elsewhere the event just stays queued. The
  // state is captured by reference and must outlive the task.
  testing::in_task(rt, [&state, e] { record(state, e); });
}

// Waits until no upload is in flight.
bool wait_until_idle(AppState& state) {
  // Gives up after 500 rounds of 10 ms, about 5 s. True means only that nothing is being sent now,
  // which also holds before an upload starts, so the UploadTest cases wait for the request at the
  // server first.
  for (int i = 0; i < 500; ++i) {
    if (!state.telemetry.queue()->lock()->sending) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(UploadToTestServerTest, TheVaultTestServerTakesTheBatch) {
  testing::VaultServer server;
  StateFixture f(server.base_url());
  f.start();
  // Declared after the server and the state, so it is destroyed before them, while what its tasks
  // refer to still exists.
  Runtime rt(2, 2);
  ASSERT_TRUE(rt.start());
  ASSERT_TRUE(f.state->telemetry.set_choice(true));
  log::ScopedCapture logs;
  record_in_task(rt, *f.state, UsageEvent::export_finished(count_bucket(3)));
  ASSERT_TRUE(wait_until_idle(*f.state));
  EXPECT_TRUE(logs.with_message("could not send usage reports; dropping them").empty());
  server.inspect([](const testing::VaultState& s) {
    ASSERT_EQ(s.telemetry.size(), 1u);
    EXPECT_NE(s.telemetry[0].find("{\"event\":\"export_finished\",\"count\":\"few\"}"), std::string::npos);
  });
}

// The report upload against a loopback server that answers what the test says.
class UploadTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not in the order written here. The
  // server must stay declared before f, since its address is needed to build f, and the reply
  // before the server that calls it.
  UploadTest() : f(server.base()) {}
  void SetUp() override {
    f.start();
    ASSERT_TRUE(rt.start());
    ASSERT_TRUE(f.state->telemetry.set_choice(true));
  }
  // The namespace has to be named: inside the class the plain name would find this member, which
  // takes other arguments.
  void record_in_task(UsageEvent e) { client::record_in_task(rt, *f.state, e); }
  bool wait_until_idle() { return client::wait_until_idle(*f.state); }
  // The server asks this function for every answer, so a test can change the answers by assigning
  // a new one. The default, 204 without a body, counts as success.
  std::function<testing::RawReply(const testing::RawRequest&)> reply = [](const testing::RawRequest&) {
    return testing::RawReply::http(204, "No Content");
  };
  testing::RawHttpServer server{[this](const testing::RawRequest& r) { return reply(r); }};
  StateFixture f;
  Runtime rt{2, 2};
};

TEST_F(UploadTest, TheFirstEventIsSentWithoutATokenToTheBuiltInServer) {
  ASSERT_TRUE(f.state->telemetry.keep_crash(report_at("app.js:9")));
  {  // signed in elsewhere, with a token
    // The session points to another server and holds a token. The report must still arrive at the
    // test's own server and carry no Authorization header, which shows that it does not go through
    // the session's client.
    Session s = StateFixture::unlocked_session(42, "ann@example.com", "https://other.example.com");
    s.api_client = ApiClient::with_token(s.api_client, "tok");
    *f.state->session.lock() = std::move(s);
  }
  log::ScopedCapture logs;
  record_in_task(kCreated);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  ASSERT_TRUE(wait_until_idle());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/telemetry");
  EXPECT_EQ(requests[0].header("authorization"), nullptr);
  // The id is new each time reports are turned on, so the expected body is put together from the
  // one in the queue.
  const std::string id = *f.state->telemetry.queue()->lock()->install_id;
  EXPECT_EQ(requests[0].body, "{\"install_id\":\"" + id +
                                  "\",\"events\":[{\"event\":\"secret_created\"}],\"crashes\":[{\"kind\":"
                                  "\"javascript\",\"frames\":[\"app.js:9\"]}]}");
  EXPECT_TRUE(logs.with_message("could not send usage reports; dropping them").empty());
}

TEST_F(UploadTest, AnAnswerOtherThanNothingIsLoggedAndDropped) {
  struct Case {
    testing::RawReply answer;
    bool fails;
  };
  // With status 200 the body must be the JSON value null: an object or an empty body counts as a
  // failure, just as a 500 does.
  const Case cases[] = {
      {testing::RawReply::json(200, "null"), false},
      {testing::RawReply::json(200, "{}"), true},
      {testing::RawReply::http(200, "OK", ""), true},
      {testing::RawReply::json(500, "{\"error\": \"down\"}"), true},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    reply = [&](const testing::RawRequest&) { return c.answer; };
    log::ScopedCapture logs;
    f.clock->advance(60s);  // each event starts a batch of its own
    record_in_task(kCreated);
    // The server keeps the requests of earlier rounds, so the number to wait for grows by one each
    // time.
    ASSERT_TRUE(server.wait_for_requests(++n, 5s));
    ASSERT_TRUE(wait_until_idle());
    auto warned = logs.with_message("could not send usage reports; dropping them");
    ASSERT_EQ(warned.size(), c.fails ? 1u : 0u) << n;
    if (c.fails) {
      // One event in each failed batch shows that the events of the failed batch before it were
      // not put back in the queue.
      EXPECT_EQ(warned[0].field("events"), "1");
      EXPECT_EQ(warned[0].target, "zorvic_client");
    }
  }
  auto warned_first = server.requests();
  // Four events led to four requests, so a failed upload was not tried again either.
  EXPECT_EQ(warned_first.size(), 4u);
}

TEST_F(UploadTest, ABatchTakenBeforeReportsWereTurnedOffIsDroppedSilently) {
  f.state->telemetry.push(kCreated);
  auto batch = f.state->telemetry.take_batch();
  ASSERT_TRUE(batch);
  ASSERT_TRUE(f.state->telemetry.set_choice(false));
  log::ScopedCapture logs;
  // The batch was taken while reports were on, and upload_batch() still notices the later "no": it
  // ends without a request or a log entry. The guard is moved in with the batch, so the queue is
  // free again when the upload ends.
  ASSERT_TRUE(rt.block_on(upload_batch(server.base(), std::move(*batch), SendingGuard(f.state->telemetry.queue()))));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(logs.events().empty());
  EXPECT_FALSE(f.state->telemetry.queue()->lock()->sending);
}

TEST_F(UploadTest, OffTheRuntimeEventsStayQueued) {
  record(*f.state, kCreated);  // no runtime on this thread
  EXPECT_EQ(f.state->telemetry.queue()->lock()->events.size(), 1u);
  EXPECT_FALSE(f.state->telemetry.queue()->lock()->sending);
  // The second event is recorded on the runtime and starts the upload, which takes the waiting one
  // along: both are in a single request.
  record_in_task(kCreated);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_NE(server.requests()[0].body.find("[{\"event\":\"secret_created\"},{\"event\":\"secret_created\"}]"),
            std::string::npos);
}

}  // namespace
}  // namespace zorvic::client
