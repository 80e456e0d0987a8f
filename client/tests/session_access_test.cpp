// Copies of the session's client for requests: refusals, the idle rule, the
// activity stamp and the exact address match.
#include "zorvic/client/session/session_access.hpp"

#include <gtest/gtest.h>

#include "app_state_fixture.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

using test::last_activity;

// Needs a signed-in session, because it dereferences the optional without a check. The guard is
// released on return, which lets the caller go straight on to api, which takes the same lock.
void give_token(AppState& state, std::string_view token) {
  auto s = state.session.lock();
  (*s)->api_client = ApiClient::with_token((*s)->api_client, token);
}

TEST(SessionAccess, CopiesTheUnlockedSessionsClientAndCountsAsActivity) {
  StateFixture f;
  f.start();
  f.sign_in();
  give_token(*f.state, "tok-1");
  // Moves the clock on, so that an earlier stamp cannot pass for the one api makes.
  f.clock->advance(10s);
  auto copy = api(*f.state);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->token(), std::optional<std::string_view>("tok-1"));
  EXPECT_EQ(copy->base(), test::kDefaultServer);
  // The copy reuses the session's open connections instead of starting a pool of its own.
  EXPECT_TRUE(copy->shares_pool_with((*f.state->session.lock())->api_client));
  EXPECT_EQ(last_activity(*f.state), f.clock->stamp());

  // A copy already taken keeps its token when the session changes.
  give_token(*f.state, "tok-2");
  EXPECT_EQ(copy->token(), std::optional<std::string_view>("tok-1"));
}

// Both refusals here still stamp the activity, unlike the refusal for a locked vault in the next
// test.
TEST(SessionAccess, RefusalsAndWhichOfThemCountAsActivity) {
  StateFixture f;
  f.start();
  f.clock->advance(5s);
  auto signed_out = api(*f.state);
  EXPECT_EQ(signed_out.error(), CommandError::from_message("not logged in"));
  EXPECT_EQ(last_activity(*f.state), f.clock->stamp());

  f.sign_in();
  test::poison(f.state->session);
  f.clock->advance(5s);
  auto poisoned = api(*f.state);
  EXPECT_EQ(poisoned.error(), CommandError::from_message("session lock poisoned"));
  EXPECT_EQ(last_activity(*f.state), f.clock->stamp());
  // A poisoned lock gives no client rather than an error. The session exists and the address fits,
  // so nothing else could cause the refusal.
  EXPECT_FALSE(session_api_for(*f.state, test::kDefaultServer).has_value());
}

TEST(SessionAccess, IdleTimeoutLocksTheVaultInTheSameCallWithoutStamping) {
  StateFixture f;
  f.start();
  // Sets the idle limit to 60 seconds, so the 61 seconds below are just past it.
  f.set_settings(60, false);
  f.sign_in();
  const ClockStamp before = last_activity(*f.state);
  f.clock->advance(61s);
  const CommandError locked{ErrorCode::vault_locked, "the vault is locked; enter your passphrase to open it",
                            std::nullopt, false};
  EXPECT_EQ(api(*f.state).error(), locked);
  EXPECT_FALSE(f.unlocked());
  // A stamp here would make the refused call count as use of the vault.
  EXPECT_EQ(last_activity(*f.state), before);
  EXPECT_EQ(api(*f.state).error(), locked);  // still locked: nothing reopened it
}

TEST(SessionAccess, SessionApiForMatchesTheAddressExactly) {
  StateFixture f;
  f.start();
  EXPECT_FALSE(session_api_for(*f.state, test::kDefaultServer).has_value());
  f.set_settings(60, false);
  f.sign_in();
  give_token(*f.state, "tok");
  const ClockStamp before = last_activity(*f.state);
  f.clock->advance(61s);  // past the idle timeout: this query neither locks nor stamps
  auto same = session_api_for(*f.state, test::kDefaultServer);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->token(), std::optional<std::string_view>("tok"));
  EXPECT_TRUE(f.unlocked());
  EXPECT_EQ(last_activity(*f.state), before);
  // The first two would normalise to the session's address, but the comparison is on the text as
  // given, so a caller has to pass the normalised form.
  for (const std::string& other : {std::string(test::kDefaultServer) + "/", std::string("HTTPS://vault.example.com"),
                                   std::string("https://other.example.com")})
    EXPECT_FALSE(session_api_for(*f.state, other).has_value()) << other;

  // Also while the vault is locked.
  (*f.state->session.lock())->vault.reset();
  // Only a signed-in session is needed, so requests that do without the keys can still get its
  // client.
  EXPECT_TRUE(session_api_for(*f.state, test::kDefaultServer).has_value());
}

}  // namespace
}  // namespace zorvic::client
