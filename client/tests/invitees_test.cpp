// Checking the addresses typed into the invitation dialog: the guard, the
// splitting, and the order of the refusal rules.
#include "zorvic/client/sharing/invitees.hpp"

#include <gtest/gtest.h>

#include "app_state_fixture.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::StateFixture;
using List = std::vector<std::string>;

// The fixture's session belongs to "ann@example.com".
struct Signed {
  StateFixture f;
  Signed() {
    f.start();
    f.sign_in();
  }
  InviteeCheck check(std::string_view typed, const List& queued = {}, const List& members = {},
                     const List& invites = {}) {
    auto r = check_invitees(*f.state, typed, queued, members, invites);
    if (!r) ADD_FAILURE() << r.error().message;
    return r ? *r : InviteeCheck{};
  }
};

InviteeCheck accepted(List addresses) { return InviteeCheck{std::move(addresses), std::nullopt}; }
InviteeCheck refused(InviteeProblem problem) { return InviteeCheck{{}, std::move(problem)}; }

TEST(CheckInvitees, SplitsAtCommasSemicolonsAndUnicodeWhiteSpace) {
  struct Case {
    const char* typed;
    InviteeCheck want;
  };
  const Case cases[] = {
      {"a@x.example, b@y.example;c@z.example", accepted({"a@x.example", "b@y.example", "c@z.example"})},
      {"a@x.example\tb@y.example\r\nc@z.example", accepted({"a@x.example", "b@y.example", "c@z.example"})},
      {" ;, a@x.example ,; ", accepted({"a@x.example"})},
      // No-break space, ideographic space, line separator, next line.
      {"a@x.example\u00a0b@y.example\u3000c@z.example\u2028d@w.example\u0085e@v.example",
       accepted({"a@x.example", "b@y.example", "c@z.example", "d@w.example", "e@v.example"})},
      // A zero-width space is no white space: it stays inside the piece.
      {"a@x.example\u200bb@y.example", refused({NotAnAddress{"a@x.example\u200bb@y.example"}})},
      // Kept exactly as typed, capitals included.
      {"Bob.Smith@Example.COM", accepted({"Bob.Smith@Example.COM"})},
      {"", accepted({})},
      {" ,;\n\t ", accepted({})},
  };
  Signed s;
  for (const Case& c : cases) EXPECT_EQ(s.check(c.typed), c.want) << c.typed;
}

TEST(CheckInvitees, WhatIsNotAnAddress) {
  Signed s;
  for (const char* piece : {"@x.example", "bob@", "a@b@c.example", "bob", "@"}) {
    std::string typed = "ok@x.example ";
    typed += piece;
    EXPECT_EQ(s.check(typed), refused({NotAnAddress{piece}})) << piece;
  }
}

TEST(CheckInvitees, TheFirstRuleThatHoldsDecidesAndAnyProblemEmptiesTheAnswer) {
  struct Case {
    const char* typed;
    List queued, members, invites;
    InviteeCheck want;
  };
  const Case cases[] = {
      {"b@x.example ANN@Example.com", {}, {}, {}, refused({YourOwnAddress{}})},
      // The own address before "already listed", even when queued.
      {"ann@example.com", {"ann@example.com"}, {}, {}, refused({YourOwnAddress{}})},
      {"b@x.example B@X.example", {}, {}, {}, refused({AlreadyListed{"B@X.example"}})},
      {"b@x.example", {"B@x.EXAMPLE"}, {"b@x.example"}, {}, refused({AlreadyListed{"b@x.example"}})},
      // Members before invitations.
      {"c@x.example", {}, {"C@x.example"}, {"c@X.example"}, refused({AlreadyAMember{"c@x.example"}})},
      {"d@x.example", {}, {}, {"D@X.EXAMPLE"}, refused({AlreadyInvited{"d@x.example"}})},
      // Not an address before everything else.
      {"ann@example.com@", {}, {}, {}, refused({NotAnAddress{"ann@example.com@"}})},
      // No trimming inside the comparison: the lists' entries are compared whole.
      {"e@x.example", {" e@x.example"}, {}, {}, accepted({"e@x.example"})},
      // Full lower case: "İ" lowers to "i" and a combining dot, not to "i".
      {"\u0130@x.example", {"i@x.example"}, {}, {}, accepted({"\u0130@x.example"})},
      {"\u0130@x.example", {"i\u0307@x.example"}, {}, {}, refused({AlreadyListed{"\u0130@x.example"}})},
  };
  Signed s;
  for (const Case& c : cases) EXPECT_EQ(s.check(c.typed, c.queued, c.members, c.invites), c.want) << c.typed;
}

// n addresses "{prefix}0@x.example", "{prefix}1@x.example", ...
List numbered(std::string_view prefix, std::size_t n) {
  List out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string a(prefix);
    a += std::to_string(i);
    a += "@x.example";
    out.push_back(std::move(a));
  }
  return out;
}

TEST(CheckInvitees, TheBatchHoldsAtMostTwentyPeople) {
  auto queued = [](std::size_t n) { return numbered("q", n); };
  Signed s;
  EXPECT_EQ(s.check("new@x.example", queued(19)), accepted({"new@x.example"}));
  EXPECT_EQ(s.check("new@x.example other@x.example", queued(19)), refused({TooMany{20}}));
  EXPECT_EQ(s.check("new@x.example", queued(20)), refused({TooMany{20}}));
  // Rules before the ceiling still name their own problem.
  EXPECT_EQ(s.check("q3@x.example", queued(20)), refused({AlreadyListed{"q3@x.example"}}));
  EXPECT_EQ(s.check("", queued(25)), accepted({}));

  const List twenty = numbered("p", 20);
  std::string typed;
  for (const std::string& a : twenty) (typed += a) += ",";
  EXPECT_EQ(s.check(typed), accepted(twenty));
  EXPECT_EQ(s.check(typed + "one.more@x.example"), refused({TooMany{MAX_INVITEES}}));
}

using test::last_activity;

TEST(CheckInvitees, GuardRefusalsAndWhichOfThemCountAsActivity) {
  const CommandError locked{ErrorCode::vault_locked, "the vault is locked; enter your passphrase to open it",
                            std::nullopt, false};
  StateFixture f;
  f.start();
  f.clock->advance(5s);
  EXPECT_EQ(check_invitees(*f.state, "b@x.example", {}, {}, {}).error(), CommandError::from_message("not logged in"));
  EXPECT_EQ(last_activity(*f.state), f.clock->stamp());

  // Idle past the timeout: locked in this very call, and not stamped.
  f.set_settings(60, false);
  f.sign_in();
  const ClockStamp signed_in_at = last_activity(*f.state);
  f.clock->advance(61s);
  EXPECT_EQ(check_invitees(*f.state, "b@x.example", {}, {}, {}).error(), locked);
  EXPECT_FALSE(f.unlocked());
  EXPECT_EQ(last_activity(*f.state), signed_in_at);

  test::poison(f.state->session);
  f.clock->advance(5s);
  EXPECT_EQ(check_invitees(*f.state, "b@x.example", {}, {}, {}).error(),
            CommandError::from_message("session lock poisoned"));
  EXPECT_EQ(last_activity(*f.state), f.clock->stamp());
}

TEST(CheckInvitees, ARefusedAddressIsNoFailureAndCountsAsActivity) {
  Signed s;
  s.f.clock->advance(30s);
  EXPECT_EQ(s.check("ann@example.com"), refused({YourOwnAddress{}}));
  EXPECT_EQ(last_activity(*s.f.state), s.f.clock->stamp());
  EXPECT_TRUE(s.f.unlocked());
}

}  // namespace
}  // namespace zorvic::client
