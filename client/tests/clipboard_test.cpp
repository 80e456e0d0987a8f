/*
 * Checks that a copied secret leaves the clipboard again without wiping something the person
 * copied since. A copy writes the text, keeps its SHA-256 hash and moves a generation counter on,
 * and both are shared through `copied` in the state. The clear on request relies on that stored
 * hash, while the timed clear is handed its own hash and the generation it belongs to, so an
 * outdated one can tell that it must do nothing. The fake platform records who owns the clipboard
 * and counts reads and clears.
 */
#include "zorvic/client/host/clipboard.hpp"

#include <gtest/gtest.h>

#include "app_state_fixture.hpp"
#include "runtime_support.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;
using testing::FakePlatform;
using testing::in_task;

// Gives the digest that the stored hash is compared with, so a test can name the secret while the
// state holds only its hash.
Sha256 sha(std::string_view text) { return crypto::sha256(text::bytes_of(text)); }

// Ownership is settled first: if another program has taken the clipboard, it is left alone without
// being read, even when the text is the same. If it is still ours and `look` is set, the contents
// are read and hashed, and a different value stays. For example, `pw2` against the hash of `pw`
// costs one read and is kept. With `look` off, ownership alone decides, so `other` is cleared with
// no read.
TEST(ClearIfUnchangedTest, ClearsOnlyOurOwnUnchangedValue) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    bool look;
    bool cleared;
    std::optional<std::string> left;  // what the clipboard holds afterwards
    std::size_t reads;
  };
  const Case cases[] = {
      {"ours, unchanged", [](FakePlatform& p) { p.set_clipboard("pw", true); }, true, true, std::nullopt, 1},
      {"ours, but a newer value of ours", [](FakePlatform& p) { p.set_clipboard("pw2", true); }, true, false, "pw2", 1},
      {"taken by another program", [](FakePlatform& p) { p.copy_elsewhere("typed"); }, true, false, "typed", 0},
      {"another program copied the same text", [](FakePlatform& p) { p.copy_elsewhere("pw"); }, true, false, "pw", 0},
      {"ours but unreadable",
       [](FakePlatform& p) {
         p.set_clipboard("pw", true);
         // A failed read of a clipboard we still own leads to clearing, since leaving a secret
         // behind is worse than clearing a value that has changed.
         p.fail_read("The native clipboard is not accessible due to being held by another party.");
       },
       true, true, std::nullopt, 1},
      {"taken and unreadable",
       [](FakePlatform& p) {
         p.copy_elsewhere("typed");
         p.fail_read("unreadable");
       },
       true, false, "typed", 0},
      {"in the background, ours", [](FakePlatform& p) { p.set_clipboard("other", true); }, false, true, std::nullopt,
       0},
      {"in the background, taken", [](FakePlatform& p) { p.copy_elsewhere("typed"); }, false, false, "typed", 0},
  };
  for (const auto& c : cases) {
    // A new platform for each row keeps the read count and the injected failures from carrying
    // over.
    FakePlatform p;
    c.arrange(p);
    EXPECT_EQ(clear_if_unchanged(p, sha("pw"), c.look), c.cleared) << c.name;
    EXPECT_EQ(p.clipboard(), c.left) << c.name;
    EXPECT_EQ(p.reads(), c.reads) << c.name;
  }
}

// The failed read does not end the attempt, so the clear is tried as well and both failures are
// logged. The result is false because nothing was cleared.
TEST(ClearIfUnchangedTest, FailuresAreLogged) {
  FakePlatform p;
  p.set_clipboard("pw", true);
  p.fail_read("no read");
  p.fail_clear("no clear");
  log::ScopedCapture logs;
  EXPECT_FALSE(clear_if_unchanged(p, sha("pw"), true));
  auto read = logs.with_message("clipboard could not be read; clearing it without looking");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].target, "zorvic_client");
  EXPECT_EQ(read[0].field("error"), "no read");
  auto clear = logs.with_message("failed to clear copied password from clipboard");
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_EQ(clear[0].field("error"), "no clear");
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fills `f.state`, which the tests dereference directly.
    f.start();
    ASSERT_TRUE(rt.start());
  }
  StateFixture f;
  // Declared after `f`, so it is destroyed first, while the state and platform that its tasks may
  // use still exist.
  Runtime rt{2, 1};
};

// The answer is the number of seconds until the timed clear.
TEST_F(ClipboardTest, ACopyKeepsOnlyTheHashAndAnswersThirty) {
  auto r = in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("pw")); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 30u);
  EXPECT_EQ(f.platform->clipboard(), "pw");
  EXPECT_EQ(*f.state->copied->hash.lock(), sha("pw"));
  EXPECT_EQ(f.state->copied->generation.load(), 1u);
}

// The write comes before any bookkeeping counts: after a failure there is no hash to clear by and
// the generation is still 0.
TEST_F(ClipboardTest, AFailedWriteChangesNothing) {
  f.platform->fail_write("The selected clipboard is not supported with the current system configuration.");
  auto r = in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("pw")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::from_message("clipboard write failed: The selected clipboard is not supported "
                                                  "with the current system configuration."));
  EXPECT_FALSE(f.state->copied->hash.lock()->has_value());
  EXPECT_EQ(f.state->copied->generation.load(), 0u);
}

TEST_F(ClipboardTest, ClearNowEmptiesOnceAndStopsTheTimedClear) {
  EXPECT_FALSE(clear_copied_value(*f.state));  // nothing copied yet
  EXPECT_EQ(f.platform->clears(), 0u);
  ASSERT_TRUE(in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("pw")); }));
  EXPECT_TRUE(clear_copied_value(*f.state));
  EXPECT_FALSE(f.platform->clipboard());
  EXPECT_FALSE(clear_copied_value(*f.state));
  // One copy and one clear that emptied the clipboard bring the counter to 2. The calls that found
  // nothing to clear did not add to it.
  EXPECT_EQ(f.state->copied->generation.load(), 2u);
  // Puts the same text back under our ownership, so ownership and hash both match and only the
  // outdated generation 1 can stop the timed clear.
  f.platform->set_clipboard("pw", true);
  EXPECT_FALSE(finish_timed_clear(*f.state->copied, *f.platform, 1, sha("pw")));  // the copy's own clear
  EXPECT_EQ(f.platform->clipboard(), "pw");
}

// The hash is forgotten even though nothing was cleared, because the copied secret is no longer on
// the clipboard.
TEST_F(ClipboardTest, ClearNowLeavesWhatThePersonCopiedElsewhere) {
  ASSERT_TRUE(in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("pw")); }));
  f.platform->copy_elsewhere("a note");
  EXPECT_FALSE(clear_copied_value(*f.state));
  EXPECT_EQ(f.platform->clipboard(), "a note");
  EXPECT_FALSE(f.state->copied->hash.lock()->has_value());
}

// The second copy moves the generation to 2, so the first copy's timed clear must not cut short
// the second one's time. The clear that does act also forgets the hash.
TEST_F(ClipboardTest, OnlyTheLatestCopysTimedClearActs) {
  ASSERT_TRUE(in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("first")); }));
  ASSERT_TRUE(in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("second")); }));
  EXPECT_FALSE(finish_timed_clear(*f.state->copied, *f.platform, 1, sha("first")));
  EXPECT_EQ(f.platform->clipboard(), "second");
  EXPECT_TRUE(finish_timed_clear(*f.state->copied, *f.platform, 2, sha("second")));
  EXPECT_FALSE(f.platform->clipboard());
  EXPECT_FALSE(f.state->copied->hash.lock()->has_value());
}

// The timed clear gets its hash as an argument, so it still works when the stored one cannot be
// used. The copy must therefore succeed and move the generation to 1 despite the poisoned lock.
TEST_F(ClipboardTest, APoisonedHashLockStillClearsOnTime) {
  test::poison(f.state->copied->hash);
  auto r = in_task(rt, [&] { return copy_secret_value(*f.state, SecretString("pw")); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 30u);
  EXPECT_FALSE(clear_copied_value(*f.state));  // the manual clear finds nothing
  EXPECT_TRUE(finish_timed_clear(*f.state->copied, *f.platform, 1, sha("pw")));
  EXPECT_FALSE(f.platform->clipboard());
}

TEST_F(ClipboardTest, TheClearingTaskWaitsItsDelayThenClears) {
  f.platform->set_clipboard("pw", true);
  *f.state->copied->hash.lock() = sha("pw");
  // Hash and generation are set by hand, as a copy would leave them, so the task can run with a
  // 150 ms delay instead of the usual 30 seconds.
  f.state->copied->generation.store(1);
  auto start = std::chrono::steady_clock::now();
  auto done = rt.block_on(clear_clipboard_later(f.state->copied, f.platform, 1, sha("pw"), 150ms));
  ASSERT_TRUE(done);
  // Only the lower bound is checked, so a slow machine cannot fail the test, and the steady clock
  // is unaffected by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(f.platform->clipboard());
  EXPECT_FALSE(f.state->copied->hash.lock()->has_value());
}

}  // namespace
}  // namespace zorvic::client
