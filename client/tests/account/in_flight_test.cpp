// The person signs out, or signs out and another account signs in, while an
// account operation waits for the server (or for the browser). The request
// then meets a token the sign-out ended; the answer is what happened to the
// session, never "your session has expired" or a refused passphrase, and the
// session now signed in is left as it is.
#include <gtest/gtest.h>

#include <functional>

#include "account_fixture.hpp"
#include "browser_support.hpp"
#include "zorvic/client/account/account_refresh.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/google.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/exporting/export_vault.hpp"
#include "zorvic/client/session/session_access.hpp"

namespace zorvic::client {
namespace {

using test::AccountWorld;
using test::kPassphrase;
using testing::Route;
using testing::run_async;

// Each operation is run into a wait, the session is changed under it, and only then is the wait
// ended. A World joins an account server with a scripted browser, and the table of operations says
// which request the server holds back, or that the browser step is the wait. Two changes of
// session are tried on every operation, each pair in a fresh World, so six operations make twelve
// runs. The order inside a run matters: hold, start, wait until the request has arrived, sign out,
// perhaps register the other account, release.
constexpr const char* kOther = "bo@example.com";

// Any operation's outcome without its value.
template <class T>
asio::awaitable<Result<void, CommandError>> outcome_of(asio::awaitable<Result<T, CommandError>> op) {
  // The value of a success is dropped here, which lets operations with different result types
  // share the one signature of Operation::run.
  auto r = co_await std::move(op);
  if (!r) co_return Err(std::move(r).error());
  co_return Ok();
}

enum class Change { sign_out, other_account };

struct World : AccountWorld {
  // Built from the platform of the base class, which is constructed before this member.
  test::Browser browser{*f.platform};
};

struct Operation {
  const char* name;
  // The request the session changes under; none: the browser step.
  std::optional<Route> held;
  // Runs after ann is registered and before the operation starts; null when the operation needs no
  // setup.
  std::function<void(World&)> prepare;
  std::function<asio::awaitable<Result<void, CommandError>>(World&)> run;
};

void link_google(World& w) {
  w.server.add_google_code("code-0", "ann@gmail.com");
  // Counted before the link starts, so that opened + 1 names the URL this link opens, even when
  // others were opened earlier.
  const std::size_t opened = w.f.platform->opened_urls().size();
  auto linking = test::start(google_link(w.state(), SecretString(kPassphrase)));
  w.browser.redirect(opened + 1, "code=code-0");
  auto linked = test::finish(linking);
  ASSERT_TRUE(linked.ok()) << linked.error().message;
}

TEST(InFlight, ASignOutOrAnotherAccountIsTheAnswerOfAnOperationCaughtInIt) {
  const std::vector<Operation> operations = {
      {"passphrase change", Route{"POST", "/api/password"}, nullptr,
       [](World& w) {
         // The last two arguments are the time allowed for probing after a lost answer and the
         // pause between probes, kept short here.
         return change_passphrase_flow(w.state(), SecretString(kPassphrase), SecretString("a whole new passphrase"),
                                       std::chrono::milliseconds(400), std::chrono::milliseconds(50));
       }},
      {"Google link", std::nullopt, nullptr,
       [](World& w) { return outcome_of(google_link(w.state(), SecretString(kPassphrase))); }},
      {"Google unlink", Route{"POST", "/api/oauth/unlink"}, link_google,
       [](World& w) { return outcome_of(google_unlink(w.state(), SecretString(kPassphrase))); }},
      {"account refresh", Route{"GET", "/api/me"}, nullptr,
       [](World& w) { return outcome_of(refresh_account(w.state())); }},
      {"signing out other devices", Route{"DELETE", "/api/sessions"}, nullptr,
       [](World& w) { return outcome_of(sign_out_other_devices(w.state())); }},
      {"export", Route{"GET", "/api/secrets"}, nullptr,
       [](World& w) {
         return outcome_of(exporting::export_vault(w.state(), SecretString(kPassphrase),
                                                   SecretString("the export's own passphrase"), true));
       }},
  };
  for (const Operation& op : operations) {
    for (Change change : {Change::sign_out, Change::other_account}) {
      SCOPED_TRACE(std::string(op.name) + (change == Change::sign_out ? ", signed out" : ", another account"));
      World w;
      w.register_account();
      if (op.prepare) op.prepare(w);
      // Read after prepare, since link_google opens a URL of its own that must not be taken for
      // the operation's.
      const std::size_t opened = w.f.platform->opened_urls().size();
      std::shared_ptr<testing::Gate> gate;
      // The hold is placed before the operation starts, or its request could be answered before
      // the session changes.
      if (op.held) gate = w.server.hold(*op.held);
      auto running = test::start(op.run(w));
      if (gate) ASSERT_TRUE(gate->wait_arrived());
      else w.browser.opened(opened + 1);

      test::run_void(logout(w.state()));  // the server ends ann's token
      if (change == Change::other_account) w.register_account(kOther);
      if (gate) gate->release();
      else {
        // The code is a valid one, so a failure of the link can only come from the change of
        // session, not from a bad redirect.
        w.server.add_google_code("code-1", "ann@gmail.com");
        w.browser.redirect(opened + 1, "code=code-1");
      }
      const Result<void, CommandError> r = test::finish(running);
      ASSERT_FALSE(r.ok());
      if (change == Change::sign_out) {
        EXPECT_EQ(r.error(), CommandError::from_message(kNotLoggedIn));
        EXPECT_FALSE(w.signed_in());
      } else {
        EXPECT_EQ(r.error(), CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
        // An ASSERT, because the email is read through the session just below.
        ASSERT_TRUE(w.signed_in());
        EXPECT_TRUE(w.unlocked());
        EXPECT_EQ((*w.state().session.lock())->email, kOther);
        auto client = client::api(w.state());
        ASSERT_TRUE(client.ok());
        auto profile = run_async(client->me());  // bo's session still works
        ASSERT_TRUE(profile.ok());
        EXPECT_EQ(profile->email, kOther);
        EXPECT_EQ(profile->google_email, std::nullopt);
      }
    }
  }
}

}  // namespace
}  // namespace zorvic::client
