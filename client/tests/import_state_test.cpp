// Cancelling a prepared import: only the one named by its ticket goes, and
// only from an unlocked vault.
#include "zorvic/client/importing/import_state.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app_state_fixture.hpp"
#include "zorvic/client/importing/prepared_import.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;

void prepare(AppState& state, std::uint32_t ticket) {
  auto s = state.session.lock();
  (*s)->vault->prepared_import = std::make_shared<PreparedImport>(PreparedImport{ticket});
}

std::optional<std::uint32_t> prepared_ticket(AppState& state) {
  auto s = state.session.lock();
  const auto& prepared = (*s)->vault->prepared_import;
  if (!prepared) return std::nullopt;
  return prepared->ticket;
}

using test::last_activity;

TEST(CancelImport, DropsOnlyThePreparedImportOfThatTicket) {
  StateFixture f;
  f.start();
  f.sign_in();
  prepare(*f.state, 7);
  EXPECT_TRUE(cancel_import(*f.state, 6).ok());
  EXPECT_TRUE(cancel_import(*f.state, 8).ok());
  EXPECT_EQ(prepared_ticket(*f.state), 7u);

  f.clock->advance(10s);
  EXPECT_TRUE(cancel_import(*f.state, 7).ok());
  EXPECT_EQ(prepared_ticket(*f.state), std::nullopt);
  EXPECT_EQ(last_activity(*f.state), f.clock->stamp());
  EXPECT_TRUE(cancel_import(*f.state, 7).ok());  // nothing left: nothing to do
}

TEST(CancelImport, Refusals) {
  const CommandError locked{ErrorCode::vault_locked, "the vault is locked; enter your passphrase to open it",
                            std::nullopt, false};
  StateFixture f;
  f.start();
  EXPECT_EQ(cancel_import(*f.state, 1).error(), CommandError::from_message("not logged in"));

  // Idle past the timeout: the vault locks in this call, taking the prepared
  // import with it, and the refusal is not activity.
  f.set_settings(60, false);
  f.sign_in();
  prepare(*f.state, 1);
  const ClockStamp signed_in_at = last_activity(*f.state);
  f.clock->advance(61s);
  EXPECT_EQ(cancel_import(*f.state, 1).error(), locked);
  EXPECT_FALSE(f.unlocked());
  EXPECT_EQ(last_activity(*f.state), signed_in_at);

  test::poison(f.state->session);
  EXPECT_EQ(cancel_import(*f.state, 1).error(), CommandError::from_message("session lock poisoned"));
}

}  // namespace
}  // namespace zorvic::client
