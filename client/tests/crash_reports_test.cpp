/*
 * Checks how a crash becomes a stored report: a source path is shortened to a location, locations
 * are filtered into frames, and a report is appended to a small JSON file. Two entries lead there,
 * crash_hook for native panics and record_crash for crashes handed in by the page, and both write
 * only while the telemetry choice is on. The hook's file is fixed once for the whole process, so a
 * global environment arms it before the tests and the fixture deletes the file before each of its
 * tests. record_crash writes to the path held by the telemetry state instead.
 */
#include "zorvic/client/reports/crash_reports.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_state_fixture.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

// Only the last src counts, so a/src/b/src/c gives b/src/c. Without a folder above src, or without
// any src, just the file name is left. Backslashes become slashes and a doubled slash collapses.
// Under target, out/src/g is cut to g, but target/x/pkg/src/y still keeps pkg.
TEST(CrashLocationTest, NamesTheFolderAboveTheLastSrc) {
  const std::pair<const char*, const char*> cases[] = {
      {"work/tools/src/net/send", "tools/src/net/send:7"},
      {"a\\w\\app\\src\\x", "app/src/x:7"},
      {"a/src/b/src/c", "b/src/c:7"},
      {"lib/target/debug/build/gen/out/g", "g:7"},
      {"b/target/gen/out/src/g", "g:7"},
      {"target/x/pkg/src/y", "pkg/src/y:7"},
      {"x/y/z", "z:7"},
      {"src/x", "x:7"},
      {"/work/main/client/src//clipboard.cpp", "client/src/clipboard.cpp:7"},
  };
  for (auto [file, frame] : cases) EXPECT_EQ(crash_location(file, 7), frame) << file;
}

// Invalid entries are skipped one by one without spoiling the rest, and the list stops at 32: of
// app.js:0 to app.js:39, the last one kept is app.js:31.
TEST(CrashFramesTest, KeepsTheFirstValidLocations) {
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back("app.js:" + std::to_string(i));
  auto kept = collect_crash_frames(forty);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.back().text(), "app.js:31");
  auto mixed = collect_crash_frames({"has space:1", "", std::string(201, 'a'), "ok.js:2", "(anon)"});
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].text(), "ok.js:2");
}

TEST(PendingCrashFileTest, ReadsOnlyExactReports) {
  test::TempDir dir;
  const auto path = dir / "pending-crashes.json";
  test::write_text(path, "[{\"kind\": \"javascript\", \"frames\": [\"app.js:10\", \"boot.js:2\"]}]");
  auto r = load_pending_crashes(path);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].kind, CrashKind::javascript);
  ASSERT_EQ((*r)[0].frames.size(), 2u);
  EXPECT_EQ((*r)[0].frames[1].text(), "boot.js:2");

  // An additional member, an unknown kind, a frame with a space and absent frames each make the
  // load fail as invalid_data; nothing is skipped or repaired.
  for (const char* text : {"[{\"kind\": \"javascript\", \"frames\": [\"a:1\"], \"message\": \"x\"}]",
                           "[{\"kind\": \"swift\", \"frames\": [\"a:1\"]}]",
                           "[{\"kind\": \"javascript\", \"frames\": [\"a b:1\"]}]", "[{\"kind\": \"javascript\"}]"}) {
    test::write_text(path, text);
    auto bad = load_pending_crashes(path);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
  }
}

// The location passes the same filter as real frames, so an invalid one would yield a report
// without frames, and callers that read frames[0] must pass a valid one.
CrashReport one(const std::string& where) {
  return CrashReport{CrashKind::native_panic, collect_crash_frames({where})};
}

// The sixth append still reports success, but its report is dropped: the oldest five stay, m:0 to
// m:4.
TEST(PendingCrashesTest, FiveAtMostAndAnUnreadableFileCountsAsEmpty) {
  test::TempDir dir;
  const auto path = dir / "pending-crashes.json";
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(append_crash(path, one("m:" + std::to_string(i))));
  auto five = load_pending_crashes(path);
  ASSERT_TRUE(five);
  ASSERT_EQ(five->size(), 5u);
  EXPECT_EQ((*five)[4].frames[0].text(), "m:4");
  // 62 is the exact length of the expected start, up to the line break after the first frame. It
  // pins the two-space indentation.
  EXPECT_EQ(test::read_text(path).substr(0, 62),
            "[\n  {\n    \"kind\": \"native_panic\",\n    \"frames\": [\n      \"m:0\"\n");

  // The additional member makes the file unreadable. The append then starts a new list and the old
  // content is lost, so a damaged file cannot block later reports.
  test::write_text(path, "[{\"kind\": \"javascript\", \"frames\": [\"a:1\"], \"extra\": 1}]");
  ASSERT_TRUE(append_crash(path, one("m:9")));
  auto fresh = load_pending_crashes(path);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].frames[0].text(), "m:9");
}

// The hook writes where the first arming in the process pointed it. This
// environment arms it first, for the whole run, at a directory of its own.
class CrashPathEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<test::TempDir>();
    arm_crash_hook(false, dir_->path() / "pending-crashes.json");
  }
  void TearDown() override { dir_.reset(); }
  // Dereferences the stored path, so it may be called only after SetUp has armed the hook.
  static std::filesystem::path hook_file() { return *detail::crash_hook_path(); }

 private:
  std::unique_ptr<test::TempDir> dir_;
};
// Registering during static initialisation puts the environment in place before the tests run.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto* const kCrashEnvironment = ::testing::AddGlobalTestEnvironment(new CrashPathEnvironment);

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.start();
    // All tests share this one file, so a report left by an earlier test would be counted here.
    std::filesystem::remove(CrashPathEnvironment::hook_file());
  }
  std::vector<CrashReport> hook_reports() {
    auto r = load_pending_crashes(CrashPathEnvironment::hook_file());
    // The exception makes GoogleTest fail the test with the reason, so an unreadable file is not
    // taken for an empty list.
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  StateFixture f;
};

TEST_F(CrashHookTest, RecordsOnlyWhileReportsAreOn) {
  ASSERT_TRUE(f.state->telemetry.set_choice(true));
  crash_hook(CrashInfo{"/work/main/client/src/lock_rules.cpp", 12});
  auto r = hook_reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], one("client/src/lock_rules.cpp:12"));

  ASSERT_TRUE(f.state->telemetry.set_choice(false));
  // The first report is deleted so that the file's existence alone tells whether the second crash
  // was written.
  std::filesystem::remove(CrashPathEnvironment::hook_file());
  crash_hook(CrashInfo{"/work/main/client/src/lock_rules.cpp", 13});
  EXPECT_FALSE(std::filesystem::exists(CrashPathEnvironment::hook_file()));
}

TEST_F(CrashHookTest, NeverWaitsForTheCrashFileLock) {
  ASSERT_TRUE(f.state->telemetry.set_choice(true));
  {
    // The lock is held until the end of this block, which includes the join. A hook that waited
    // for it would hang the test.
    auto held = detail::crash_file_lock().lock();
    std::thread crashing([] { crash_hook(CrashInfo{"src/x.cpp", 1}); });
    crashing.join();  // returns although the lock is held
  }
  // The lock is free again by now and still no file exists, so the report was given up, not
  // postponed.
  EXPECT_FALSE(std::filesystem::exists(CrashPathEnvironment::hook_file()));
}

// The co_return makes this a coroutine, so the panic happens when the runtime runs the task and
// not at the call.
asio::awaitable<int> failing_task() {
  panic("broken");
  co_return 0;
}

TEST_F(CrashHookTest, AFailedTaskIsRecordedWhereItWasSpawned) {
  ASSERT_TRUE(f.state->telemetry.set_choice(true));
  Runtime rt(1, 1);
  ASSERT_TRUE(rt.start());
  std::promise<void> ended;
  // Must stand directly above the spawn call, as the constant is this line's number plus one.
  constexpr int kSpawnLine = __LINE__ + 1;
  rt.spawn(failing_task(), [&](TaskResult<int> r) {
    ended.set_value();
    (void)r;
  });
  // The time limit turns a completion that never arrives into a failure instead of a hang.
  ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  rt.stop();
  auto reports = hook_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, CrashKind::native_panic);
  // The frame names the line of the spawn call, not the panic inside the coroutine.
  EXPECT_EQ(reports[0].frames[0].text(), "crash_reports_test.cpp:" + std::to_string(kSpawnLine));
}

// Counts two lines down to the panic call, so nothing may be inserted between here and that line.
constexpr int kPanicLine = __LINE__ + 2;
void panic_on_a_thread() {
  std::thread([] { panic("a broken invariant"); }).join();
}

TEST_F(CrashHookTest, AnUncaughtPanicIsRecordedBeforeTheProcessEnds) {
  ASSERT_TRUE(f.state->telemetry.set_choice(true));
  // The statement runs in a child process, whose memory is gone afterwards. The file it wrote
  // remains, and the parent reads it below. The empty pattern accepts any error output.
  EXPECT_DEATH(panic_on_a_thread(), "");
  auto reports = hook_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].frames[0].text(), "crash_reports_test.cpp:" + std::to_string(kPanicLine));
}

TEST_F(CrashHookTest, RecordCrashKeepsThePagesLocations) {
  const auto pending = f.state->telemetry.crash_path();
  EXPECT_TRUE(record_crash(*f.state, CrashKind::javascript, {}));  // reports off: nothing, no refusal
  EXPECT_FALSE(std::filesystem::exists(pending));

  ASSERT_TRUE(f.state->telemetry.set_choice(true));
  // Both locations are filtered out, the first for its 201 characters and the second for its
  // space. With no frame left the report is refused.
  auto refused = record_crash(*f.state, CrashKind::javascript, {std::string(201, 'a'), "has space:1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CommandError::with_code(ErrorCode::invalid, "a crash report needs at least one code location"));

  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back("app.js:" + std::to_string(i));
  ASSERT_TRUE(record_crash(*f.state, CrashKind::javascript, forty));
  auto r = load_pending_crashes(pending);
  ASSERT_TRUE(r && r->size() == 1u);
  EXPECT_EQ((*r)[0].kind, CrashKind::javascript);
  EXPECT_EQ((*r)[0].frames.size(), 32u);

  std::filesystem::remove(pending);
  // A directory with something inside now occupies the report's path, so it can be neither read
  // nor replaced as a file, which forces the storage error.
  std::filesystem::create_directories(pending / "x");
  auto unsaved = record_crash(*f.state, CrashKind::javascript, {"app.js:1"});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().code, ErrorCode::storage);
  EXPECT_EQ(unsaved.error().message.rfind("could not keep the crash report: ", 0), 0u);
}

}  // namespace
}  // namespace zorvic::client
