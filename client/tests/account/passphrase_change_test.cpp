// The passphrase change: success, and what the person is told when the
// answer of POST /password is lost (the server may have made the change).
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "zorvic/client/account/passphrase.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::AccountWorld;
using test::kPassphrase;
using testing::Fault;
using testing::run_async;

constexpr const char* kNew = "a whole new passphrase";

Result<void, CommandError> change(AccountWorld& w) {
  return run_async(change_passphrase_flow(w.state(), SecretString(kPassphrase), SecretString(kNew), 400ms, 50ms));
}

TEST(PassphraseChange, TheNewPassphraseOpensTheVaultAndTheOldOneNoLonger) {
  AccountWorld w;
  w.register_account();
  EXPECT_EQ(
      run_async(change_passphrase_flow(w.state(), SecretString(kPassphrase), SecretString("eleven char"))).error().code,
      ErrorCode::crypto);
  const std::string old = w.token();
  ASSERT_TRUE(change(w).ok());
  EXPECT_NE(w.token(), old);
  EXPECT_NE(w.last_body("POST", "/api/password").find(R"("rewrapped_keys":[])"), std::string::npos);
  w.lock();
  EXPECT_EQ(run_async(unlock(w.state(), SecretString(kPassphrase))).error().code, ErrorCode::locked);
  EXPECT_TRUE(run_async(unlock(w.state(), SecretString(kNew))).ok());
}

TEST(PassphraseChange, ALostAnswerIsProbedWithTheOldToken) {
  struct Case {
    const char* name;
    std::function<Fault()> fault;
    std::optional<Fault> me_fault;
    ErrorCode code;
    bool signed_in_after;
  };
  const Case cases[] = {
      {"made, answer dropped", [] { return Fault::drop_after_commit(); }, std::nullopt,
       ErrorCode::changed_but_unconfirmed, false},
      {"not made, server gone", [] { return Fault::drop_before_commit(); }, Fault::drop_before_commit(),
       ErrorCode::changed_but_unknown, false},
      {"not made, old token works", [] { return Fault::drop_before_commit(); }, std::nullopt,
       ErrorCode::probably_unchanged, true},
      {"a gateway's 503", [] { return Fault::error(503, "busy"); }, std::nullopt, ErrorCode::probably_unchanged, true},
      {"a 2xx that is no session", [] { return Fault::answer(200, "{}"); }, std::nullopt, ErrorCode::probably_unchanged,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountWorld w;
    w.register_account();
    w.server.inject({"POST", "/api/password"}, c.fault());
    if (c.me_fault) w.server.inject({"GET", "/api/me"}, Fault(*c.me_fault));
    auto r = change(w);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    EXPECT_EQ(w.signed_in(), c.signed_in_after);
    EXPECT_GE(w.count("GET", "/api/me"), 1u);
    EXPECT_EQ(w.count("POST", "/api/password"), 1u);
  }
  // A plain refusal is reported without probing.
  AccountWorld w;
  w.register_account();
  w.server.inject({"POST", "/api/password"}, Fault::error(409, "stale"));
  EXPECT_EQ(change(w).error().code, ErrorCode::conflict);
  EXPECT_EQ(w.count("GET", "/api/me"), 0u);
  EXPECT_TRUE(w.unlocked());
}

// After a lost answer only two successful probes in a row with the old token
// say "probably unchanged"; one success, or a success that a failure follows,
// is not enough. The window lets exactly the number of probes a row plans
// (one probe with no window; two with a window just short of two pauses: the
// second probe goes out after one pause whenever the first answers within
// nine tenths of one, and a third would come after the window closed).
TEST(PassphraseChange, ALostAnswerNeedsTwoSuccessfulProbesInARowAtTheEnd) {
  struct Case {
    const char* name;
    std::size_t probes;
    std::optional<Fault> me_fault;  // 500 on GET /me where a probe must fail
    ErrorCode code;
  };
  const Case cases[] = {
      {"one probe, a success", 1, std::nullopt, ErrorCode::changed_but_unknown},
      {"one probe, a failure", 1, Fault::error(500, "down"), ErrorCode::changed_but_unknown},
      {"a failure, then a success", 2, Fault::error(500, "down").once(), ErrorCode::changed_but_unknown},
      {"a success, then a failure", 2, Fault::error(500, "down").after(1), ErrorCode::changed_but_unknown},
      {"two failures", 2, Fault::error(500, "down"), ErrorCode::changed_but_unknown},
      {"two successes", 2, std::nullopt, ErrorCode::probably_unchanged},
  };
  constexpr auto kPause = 2000ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountWorld w;
    w.register_account();
    w.server.inject({"POST", "/api/password"}, Fault::drop_before_commit().once());
    if (c.me_fault) w.server.inject({"GET", "/api/me"}, Fault(*c.me_fault));
    const auto window = c.probes == 1 ? 0ms : kPause + kPause * 9 / 10;
    auto r =
        run_async(change_passphrase_flow(w.state(), SecretString(kPassphrase), SecretString(kNew), window, kPause));
    ASSERT_EQ(w.count("GET", "/api/me"), c.probes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    EXPECT_EQ(w.signed_in(), c.code == ErrorCode::probably_unchanged);
  }
}

// A change sent again after the server made it would look refused (the second
// one meets 401). It goes out once, on a connection of its own, even when the
// pool holds one.
TEST(PassphraseChange, IsSentOnceEvenWhenItsConnectionDiesAfterTheChange) {
  AccountWorld w;
  w.register_account();
  // The pool holds a connection that answered a moment ago.
  w.lock();
  ASSERT_TRUE(run_async(unlock(w.state(), SecretString(kPassphrase))).ok());
  w.server.inject({"POST", "/api/password"}, Fault::drop_after_commit());
  auto r = change(w);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::changed_but_unconfirmed) << r.error().message;
  EXPECT_EQ(w.count("POST", "/api/password"), 1u);
}

}  // namespace
}  // namespace zorvic::client
