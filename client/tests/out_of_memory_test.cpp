// A step under the session lock that fails for want of memory. One that only
// reads (the listing, the biggest of them) leaves the session whole: the lock
// is not poisoned, and the next command works once memory is back. One that
// was changing the session may have left it half-changed: that still poisons
// the lock.
#include <gtest/gtest.h>

#include <new>

#include "vault_fixture.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/testing/failing_allocation.hpp"

namespace zorvic::client {
namespace {

using test::run;
using test::VaultFixture;
using zorvic::testing::FailingAllocations;

constexpr std::size_t kSecrets = 100;

struct Filled : VaultFixture {
  Filled() {
    for (std::size_t i = 0; i < kSecrets; ++i) plant(ann, "Secret " + std::to_string(i), test::sample_payload());
  }
};

// The allocation of the listing's summaries fails: it is made inside the
// listing's step, after the keys were opened and held. (Of that size exactly:
// the test server in this process makes large answers too.)
FailingAllocations listing_runs_out() {
  return FailingAllocations(kSecrets * sizeof(SecretSummary), kSecrets * sizeof(SecretSummary));
}

TEST(OutOfMemory, AListingThatRunsOutLeavesTheSessionWholeForTheNextCommand) {
  if (!FailingAllocations::available()) GTEST_SKIP() << "a sanitized build keeps its own allocator";
  Filled f;
  {
    auto out_of_memory = listing_runs_out();
    EXPECT_ANY_THROW(static_cast<void>(run(list_secrets(f.state()))));  // the command's task ends with it
    EXPECT_EQ(out_of_memory.failed(), 1u);
  }
  EXPECT_FALSE(f.state().session.is_poisoned());
  auto listed = run(list_secrets(f.state()));
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed->size(), kSecrets);
  for (const SecretSummary& s : *listed) EXPECT_FALSE(s.error) << *s.error;
}

TEST(OutOfMemory, OnlyAStepThatWasChangingTheSessionPoisonsIt) {
  if (!FailingAllocations::available()) GTEST_SKIP() << "a sanitized build keeps its own allocator";
  Filled f;
  auto views = run(f.state().session.lock()->value().api_client.list_secrets());
  ASSERT_TRUE(views.ok());
  {
    auto out_of_memory = listing_runs_out();
    EXPECT_THROW(
        static_cast<void>(with_unlocked_vault(
            f.state(), [&](const Session&, const UnlockedVault& vault) { return open_listed_views(vault, *views); })),
        std::bad_alloc);
  }
  EXPECT_FALSE(f.state().session.is_poisoned());
  EXPECT_TRUE(run(list_secrets(f.state())).ok());

  // The same failure half way through a change.
  {
    auto out_of_memory = listing_runs_out();
    EXPECT_THROW(static_cast<void>(with_unlocked_vault(f.state(),
                                                       [&](Session& session, UnlockedVault& vault) {
                                                         session.email = "changed@example.com";
                                                         return open_listed_views(vault, *views);
                                                       })),
                 std::bad_alloc);
  }
  EXPECT_TRUE(f.state().session.is_poisoned());
  auto refused = run(list_secrets(f.state()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kSessionLockPoisoned);
}

}  // namespace
}  // namespace zorvic::client
