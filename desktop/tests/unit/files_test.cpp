/*
 * Covers where the data directory goes, how it is created, what setup_app leaves in the app's
 * state, and window events that come before set-up. PickedImport is tested as well: it keeps a
 * path under a ticket number, so that a late result can't replace a newer one. File tests work in
 * temporary directories, and the set-up test changes XDG_DATA_HOME for the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fakes.hpp"
#include "zorvic/desktop/app.hpp"
#include "zorvic/desktop/data_dir.hpp"
#include "zorvic/desktop/picked_import.hpp"
#include "zorvic/testing/temp_dir.hpp"

using namespace zorvic;
using namespace zorvic::desktop;
namespace fs = std::filesystem;

using TempDir = zorvic::testing::TempDir;

TEST(DataDir, XdgDataHomeThenHomeThenNothing) {
  using O = std::optional<std::string_view>;
  struct Case {
    O xdg, home;
    const char* expect;  // null: no directory
  } cases[] = {
      {"/x/data", "/home/me", "/x/data/app.zorvic.desktop"},
      {O(), "/home/me", "/home/me/.local/share/app.zorvic.desktop"},
      {"", "/home/me", "/home/me/.local/share/app.zorvic.desktop"},
      {"relative/data", "/home/me", "/home/me/.local/share/app.zorvic.desktop"},  // ignored
      {O(), O(), nullptr},
      {O(), "", nullptr},
      {"relative", "also-relative", nullptr},
      {"/x/data", O(), "/x/data/app.zorvic.desktop"},
  };
  for (const auto& c : cases) {
    // An empty or relative value counts as unset. With "relative/data" and "/home/me" the home
    // directory is used; when both are relative there is no directory at all.
    auto dir = data_dir_from(c.xdg, c.home, "app.zorvic.desktop");
    if (c.expect) {
      ASSERT_TRUE(dir) << c.expect;
      EXPECT_EQ(dir->string(), c.expect);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

TEST(DataDir, CreatedWithParentsExistingKeptAFileInTheWayFails) {
  TempDir t;
  fs::path dir = t.path() / "a" / "b" / "app.zorvic.desktop";
  ASSERT_TRUE(create_data_dir(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  // The unnamed stream closes at the end of the statement, so the file is on disk before the
  // directory is created a second time.
  std::ofstream(dir / "settings.json") << "{}";
  ASSERT_TRUE(create_data_dir(dir));  // existing: unchanged
  EXPECT_TRUE(fs::exists(dir / "settings.json"));

  std::ofstream(t.path() / "file") << "x";
  auto blocked = create_data_dir(t.path() / "file");
  ASSERT_FALSE(blocked);
  // Searching backwards from position 0 can match only at the start, so the message has to begin
  // with the path and a colon.
  EXPECT_EQ(blocked.error().rfind((t.path() / "file").string() + ": ", 0), 0u) << blocked.error();
  EXPECT_FALSE(create_data_dir(t.path() / "file" / "below"));
}

TEST(SetupApp, CreatesTheDataDirectoryAndHandsOverAnEmptyPickedImport) {
  TempDir t;
  setenv("XDG_DATA_HOME", t.path().c_str(), 1);
  test::Services s;
  ASSERT_TRUE(setup_app(s.app));
  EXPECT_TRUE(fs::is_directory(t.path() / "app.zorvic.desktop"));
  auto picked = s.app.state().get<PickedImport>();
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->path(), std::nullopt);

  test::Services blocked;
  std::ofstream(t.path() / "file") << "x";
  // Points the data home at a plain file, under which no directory can be created.
  setenv("XDG_DATA_HOME", (t.path() / "file").c_str(), 1);
  auto failed = setup_app(blocked.app);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("app.zorvic.desktop"), std::string::npos);
  // A failed set-up hands over no PickedImport, so a lookup gives null.
  EXPECT_EQ(blocked.app.state().get<PickedImport>(), nullptr);
  unsetenv("XDG_DATA_HOME");
}

TEST(OnWindowEvent, ALossOfFocusBeforeSetUpDoesNothing) {
  test::Services s;  // nothing handed to the state manager yet
  on_window_event(s.app, WindowEvent{"main", WindowEvent::Kind::focus_lost});
  on_window_event(s.app, WindowEvent{"main", WindowEvent::Kind::focus_gained});
  EXPECT_TRUE(s.clipboard->calls.empty());
}

TEST(PickedImport, LaterTicketsWinAndForgetKeepsTheTicket) {
  PickedImport p;
  EXPECT_EQ(p.path(), std::nullopt);
  EXPECT_TRUE(p.set_if_newer(5, "/a.csv"));
  EXPECT_FALSE(p.set_if_newer(5, "/same-ticket.csv"));
  EXPECT_FALSE(p.set_if_newer(4, "/older.csv"));
  EXPECT_EQ(p.path(), fs::path("/a.csv"));
  EXPECT_TRUE(p.set_if_newer(6, "/b.csv"));
  EXPECT_EQ(p.path(), fs::path("/b.csv"));
  p.forget();
  EXPECT_EQ(p.path(), std::nullopt);
  // Forgetting clears the path but not the ticket: 6 is still not newer than 6, so a result from
  // before can't bring a path back.
  EXPECT_FALSE(p.set_if_newer(6, "/after-forget.csv"));
  EXPECT_EQ(p.path(), std::nullopt);
  // Read as a signed 32-bit number this ticket would be -294967296 and lose to 6.
  EXPECT_TRUE(p.set_if_newer(4000000000u, "/big.csv"));  // compared as unsigned
  EXPECT_FALSE(p.set_if_newer(7, "/small.csv"));
}

TEST(PickedImport, APoisonedLockIsUsedAsIfItWereNot) {
  PickedImport p;
  p.poison_for_test();
  EXPECT_TRUE(p.set_if_newer(1, "/a.csv"));
  EXPECT_EQ(p.path(), fs::path("/a.csv"));
  p.forget();
  EXPECT_EQ(p.path(), std::nullopt);
}
