/*
 * Checks how the client's small files are replaced, read, moved aside and removed on disk. Each
 * test works in its own temporary directory and looks at what is left there as well as at the
 * returned result, because a failed call must not leave debris or damage the target. Where age or
 * a timestamp matters, the test passes the time in, so limits and names can be checked exactly.
 * Failures come back as values whose kind tells callers a missing file from a bad path or another
 * read error.
 */
#include "zorvic/client/files/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "state_test_support.hpp"
#include "zorvic/log.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The old file is longer and readable by others, so leftover bytes from writing in place, or a
// mode carried over from the old file, would both show up.
TEST(AtomicFileTest, ReplacesWithExactBytesAndOwnerOnlyMode) {
  TempDir dir;
  auto target = dir / "settings.json";
  test::write_text(target, "old contents that are longer than the new ones");
  ::chmod(target.c_str(), 0644);

  auto r = atomic_file::replace_file_privately(target, std::string_view("{\n  \"a\": 1\n}"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(test::read_text(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(test::mode_of(target), 0600u);
  EXPECT_EQ(dir.names(), std::set<std::string>{"settings.json"});  // no temporary left
}

// A default `string_view` has a null data pointer and length 0. That must still produce a file,
// which is why existence is checked apart from the contents.
TEST(AtomicFileTest, CreatesAMissingFileAndWritesEmptyContents) {
  TempDir dir;
  auto target = dir / "pending-crashes.json";
  ASSERT_TRUE(atomic_file::replace_file_privately(target, std::string_view()));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(test::read_text(target), "");
  EXPECT_EQ(test::mode_of(target), 0600u);
}

// The last two paths end in `..`, which `std::filesystem` returns as a filename, so testing for an
// empty filename alone would let them through.
TEST(AtomicFileTest, PathsWithoutAFinalNameAreRefusedWithoutTouchingTheDisk) {
  TempDir dir;
  for (const std::filesystem::path& p :
       {std::filesystem::path(), std::filesystem::path("/"), dir.path() / "..", dir.path() / "sub" / ".."}) {
    auto r = atomic_file::replace_file_privately(p, std::string_view("x"));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_input);
    EXPECT_EQ(r.error().message, "the path names no file");
  }
  EXPECT_TRUE(dir.names().empty());
  // `dir/..` resolves to the parent, which `dir.names()` cannot show, so the parent is checked for
  // a stray file too.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "..tmp"));
}

// Saving a file also sweeps up what earlier saves of it left behind. A name qualifies if it is the
// target's name, a dot, sixteen lower-case hex digits and `.tmp`, and its age must be over 600
// seconds. The limits matter because a recent temporary may belong to a save still in progress.
TEST(AtomicFileTest, SweepRemovesOnlyStaleTemporariesOfTheSameTarget) {
  TempDir dir;
  const auto now = test::fixed_wall_time();
  struct Case {
    std::string name;
    std::chrono::system_clock::duration age;
    bool removed;
  };
  // The second row is one nanosecond over the limit, so ages must not be rounded to whole seconds
  // before they are compared. It needs a system clock that ticks in nanoseconds, or the table does
  // not compile.
  const Case cases[] = {
      {"settings.json.0123456789abcdef.tmp", 700s, true},
      {"settings.json.00000000000000ff.tmp", 600s + 1ns, true},  // 600 s and a fraction
      {"settings.json.1111111111111111.tmp", 600s, false},       // exactly 600 s
      {"settings.json.2222222222222222.tmp", -5s, false},        // modified in the future
      {"settings.json.0123456789ABCDEF.tmp", 700s, false},       // upper-case digits
      {"settings.json.0123456789abcde.tmp", 700s, false},        // fifteen digits
      {"settings.json.0123456789abcdef0.tmp", 700s, false},      // seventeen digits
      {"settings.json.0123456789abcdef.tmpx", 700s, false},
      {"telemetry.json.0123456789abcdef.tmp", 700s, false},      // another target's
      {"xsettings.json.0123456789abcdef.tmp", 700s, false},
  };
  for (const auto& c : cases) {
    test::write_text(dir / c.name, "stale");
    // The time is set after the write, because writing would update it. An age of -5 s gives now +
    // 5 s, a time in the future.
    test::set_mtime(dir / c.name, now - c.age);
  }

  // The same `now` that dated the files is passed in, so the age seen by the sweep is exactly the
  // one in the table.
  ASSERT_TRUE(atomic_file::replace_file_privately(dir / "settings.json", std::string_view("{}"), now));

  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(test::read_text(dir / "settings.json"), "{}");
}

// Sweeping is housekeeping: when it fails, the new contents must still be saved and the failure is
// only logged.
TEST(AtomicFileTest, AStaleTemporaryThatCannotBeRemovedDoesNotFailTheSave) {
  TempDir dir;
  const auto now = test::fixed_wall_time();
  auto stuck = dir / "known_keys.json.aaaaaaaaaaaaaaaa.tmp";
  std::filesystem::create_directory(stuck);  // unlink refuses a directory
  // An hour is well past the 600-second limit and the name has sixteen hex digits, so the sweep
  // does try to remove it.
  test::set_mtime(stuck, now - 3600s);

  log::ScopedCapture logs;
  auto r = atomic_file::replace_file_privately(dir / "known_keys.json", std::string_view("{}"), now);
  ASSERT_TRUE(r) << r.error().message;
  auto warnings = logs.with_message("could not remove a temp file an earlier save left behind");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].field("file"), stuck.string());
  EXPECT_TRUE(std::filesystem::is_directory(stuck));
  EXPECT_EQ(test::read_text(dir / "known_keys.json"), "{}");
}

// The failure comes at the last step, after the new contents were written elsewhere, so the
// temporary has to be cleaned up on this path too.
TEST(AtomicFileTest, AFailedRenameLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  auto target = dir / "telemetry.json";
  std::filesystem::create_directory(target);  // a file cannot replace a non-empty folder
  test::write_text(target / "inside", "kept");

  auto r = atomic_file::replace_file_privately(target, std::string_view("{}"));
  ASSERT_FALSE(r);
  // `invalid_input` is the answer for a path that names no file. This path is valid, so the error
  // must be of another kind.
  EXPECT_NE(r.error().kind, IoErrorKind::invalid_input);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(dir.names(), std::set<std::string>{"telemetry.json"});
  EXPECT_EQ(test::read_text(target / "inside"), "kept");
}

// Parent folders are not created by the save, so a caller must make `device-only` first.
TEST(AtomicFileTest, AMissingParentFolderFailsWithNotFound) {
  TempDir dir;
  auto r = atomic_file::replace_file_privately(dir / "device-only" / "saved-session.json", std::string_view("null"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::not_found);
}

// Callers act on the kind: a missing file can mean defaults, while a file that exists but cannot
// be read must look neither missing nor corrupt.
TEST(AtomicFileTest, ReadFileTellsAMissingFileFromAnUnreadableOne) {
  TempDir dir;
  auto missing = atomic_file::read_file(dir / "nothing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);

  std::filesystem::create_directory(dir / "settings.json");
  auto folder = atomic_file::read_file(dir / "settings.json");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().kind, IoErrorKind::not_found);
  EXPECT_NE(folder.error().kind, IoErrorKind::invalid_data);

  // The length is given because a plain literal would stop at the zero byte. The three bytes must
  // come back whole.
  test::write_text(dir / "a.json", std::string("x\0y", 3));
  auto bytes = atomic_file::read_file(dir / "a.json");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("x\0y", 3));
}

TEST(AtomicFileTest, SetAsideNameReplacesTheExtensionWithTheUtcTime) {
  EXPECT_EQ(atomic_file::set_aside_path("/data/settings.json", test::fixed_wall_time()),
            std::filesystem::path("/data/settings.json.corrupt-20240501123005"));
  // Fractions of a second are dropped, not rounded: 12:30:05.999 still gives `123005`.
  EXPECT_EQ(atomic_file::set_aside_path("/data/device-only/saved-session.json", test::fixed_wall_time() + 999ms),
            std::filesystem::path("/data/device-only/saved-session.json.corrupt-20240501123005"));
}

// The timestamp has one-second resolution, so a repeat within that second needs a counter, or the
// rename would overwrite the earlier copy. The second file gets `-2` and the third `-3`. Each move
// takes the target away, which is why it is written anew before the next one.
TEST(AtomicFileTest, TwoSetAsidesInOneSecondKeepBothFiles) {
  TempDir dir;
  const auto now = test::fixed_wall_time();
  auto target = dir / "settings.json";

  test::write_text(target, "first broken");
  log::ScopedCapture logs;
  auto first = atomic_file::move_unreadable_aside(target, "settings file", "bad", now);
  ASSERT_TRUE(first) << first.error().message;
  auto moved = logs.with_message("settings file was unreadable");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].field("error"), "bad");
  EXPECT_EQ(moved[0].field("moved_to"), first->string());
  test::write_text(target, "second broken");
  // Half a second later is still 12:30:05, so this name collides with the first.
  auto second = atomic_file::move_unreadable_aside(target, "settings file", "bad", now + 500ms);
  ASSERT_TRUE(second) << second.error().message;
  test::write_text(target, "third broken");
  auto third = atomic_file::move_unreadable_aside(target, "settings file", "bad", now);
  ASSERT_TRUE(third);

  EXPECT_EQ(*first, dir / "settings.json.corrupt-20240501123005");
  EXPECT_EQ(*second, dir / "settings.json.corrupt-20240501123005-2");
  EXPECT_EQ(*third, dir / "settings.json.corrupt-20240501123005-3");
  EXPECT_EQ(test::read_text(*first), "first broken");
  EXPECT_EQ(test::read_text(*second), "second broken");
  EXPECT_EQ(test::read_text(*third), "third broken");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AtomicFileTest, SetAsideOfAMissingFileFailsWithTheRenameError) {
  TempDir dir;
  auto r = atomic_file::move_unreadable_aside(dir / "settings.json", "settings file", "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::not_found);
}

// A missing file counts as success because the wanted end state already holds.
TEST(AtomicFileTest, RemoveIfPresentAcceptsAMissingFile) {
  TempDir dir;
  EXPECT_TRUE(atomic_file::remove_if_present(dir / "gone.json"));
  test::write_text(dir / "here.json", "x");
  EXPECT_TRUE(atomic_file::remove_if_present(dir / "here.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "here.json"));
  // The inner folder makes `folder.json` non-empty. An empty directory could be removed by some
  // calls, and the failure would not be certain.
  std::filesystem::create_directories(dir / "folder.json" / "x");
  EXPECT_FALSE(atomic_file::remove_if_present(dir / "folder.json"));
}

}  // namespace
}  // namespace zorvic::client
