// The sharing commands through handle_message and the whole dispatcher, as
// the page calls them: three accounts, each on a device (driver) of its own,
// against one in-memory vault test server.
#include <gtest/gtest.h>

#include <string>

#include "driver_support.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::desktop {
namespace {

using test::DriverFixture;

// One account with its own driver, already signed in. The account is declared before the driver
// and is seeded first; the constructor body then needs both.
struct Device {
  testing::SeededAccount account;
  DriverFixture d;

  Device(testing::VaultServer& server, const std::string& email) : account(server.add_user(email)) {
    // The client starts from the token the server gave the seeded account, so no login command has
    // to run.
    auto api = client::ApiClient::with_token(*client::ApiClient::create(server.base_url()), account.token);
    client::AccountFacts facts;
    facts.email = account.email;
    facts.user_id = account.id;
    auto installed = client::install_session(d->state(), std::move(api), std::move(facts), *account.identity,
                                             SecretKey::generate().key());
    // A constructor cannot use the ASSERT macros, since they return from the function; a failed
    // install is recorded here and the test goes on.
    EXPECT_TRUE(installed) << installed.error().message;
  }
  // The fingerprint and the key come from the seeded identity itself, so the expected answers are
  // compared with the account's real key and not with what another device reported.
  std::string fp() const { return account.identity->public_key().fingerprint(); }
  std::string key() const { return account.identity->public_key().to_base64(); }
  std::string line(std::string_view name, const std::string& args = "{}") { return d.line(name, args); }
};

// The integer after `"key":` in an answer line.
std::string id_after(const std::string& line, const std::string& key) {
  // The opening quote is part of the search, so looking for "id" does not stop at "user_id". The
  // first match wins, and a key that is not there gives "".
  const std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  // Skips the key, its two quotes and the colon: with "id" found at 1 in {"id":42} the digits
  // start at 1 + 2 + 3 = 6, and the result is "42".
  const std::size_t start = at + key.size() + 3;
  return line.substr(start, line.find_first_not_of("0123456789", start) - start);
}

TEST(SharingCommands, InviteAcceptListRevokeAndTheRefusedArguments) {
  testing::VaultServer server;
  // The three devices share the server but not their local state, so what one of them knows about
  // a key does not carry over to the others.
  Device ann(server, "ann@example.com"), bob(server, "bob@example.com"), carol(server, "carol@example.com");

  const std::string created = ann.line(
      "create_secret", R"({"form":{"name":"Bank","username":"ann","password":"pw","url":"","notes":"","fields":[],)"
                       R"("project":{"action":"keep"}}})");
  // The answer is {"ok":N}, with a bare number and no key of its own. Dropping the first six
  // characters and putting {"x": in front lets id_after read it.
  const std::string id = id_after(R"({"x":)" + created.substr(6), "x");
  ASSERT_FALSE(id.empty()) << created;

  // The space and the capital letter in the typed address are cleaned up in the answer. The
  // fingerprint bob reads out matches his key, which is still new to ann.
  EXPECT_EQ(ann.line("lookup_invitee", R"({"email":" Bob@example.com","fingerprint":")" + bob.fp() + R"("})"),
            R"({"ok":{"email":"bob@example.com","fingerprint":")" + bob.fp() + R"(","public_key":")" + bob.key() +
                R"(","status":"new","caught_substituting":false}})");
  // Asked again without a fingerprint, ann is still told to get one: the successful lookup just
  // before did not make bob's key known.
  EXPECT_EQ(ann.line("lookup_invitee", R"({"email":"bob@example.com","fingerprint":null})"),
            R"({"err":{"code":"fingerprint_required","message":"ask them to read the \"Your key\" fingerprint from )"
            R"(the top of their zorvic window, and enter it here. You only need to do this the first time you share )"
            R"(with someone.","quotes_server":false}})");
  // Invites `who` to the one secret as the page does after a lookup: with the confirmed key and
  // the typed fingerprint, and without sharing the project.
  auto invite = [&](Device& who) {
    return ann.line("invite", R"({"id":)" + id + R"(,"email":")" + who.account.email +
                                  R"(","message":"hi","confirmedPublicKey":")" + who.key() +
                                  R"(","shareProject":false,"retypedFingerprint":null,"typedFingerprint":")" +
                                  who.fp() + R"("})");
  };
  EXPECT_EQ(invite(bob), R"({"ok":null})");
  // rfind with position 0 can match at the very start only, so a result of 0 means the line starts
  // with this text.
  EXPECT_EQ(ann.line("lookup_invitee", R"({"email":" Carol@example.com","fingerprint":")" + carol.fp() + R"("})")
                .rfind(R"({"ok":)", 0),
            0u);
  EXPECT_EQ(invite(carol), R"({"ok":null})");

  const std::string bobs = bob.line("list_invites");
  EXPECT_NE(bobs.find(R"("inviter_email":"ann@example.com","message":"hi")"), std::string::npos) << bobs;
  // Bob has had no dealings with ann's key on his own device, so it is new to him although she has
  // already confirmed his.
  EXPECT_NE(bobs.find(R"("inviter_key_status":{"status":"new"},"inviter_fingerprint":")" + ann.fp() + "\""),
            std::string::npos)
      << bobs;
  // Bob has one invite, so the first "id" in his list is the right one.
  EXPECT_EQ(bob.line("accept_invite", R"({"inviteId":)" + id_after(bobs, "id") + "}"), R"({"ok":null})");
  EXPECT_NE(bob.line("list_secrets").find(R"("name":"Bank","username":"ann")"), std::string::npos);

  const std::string carols = carol.line("list_invites");
  EXPECT_EQ(carol.line("decline_invite", R"({"inviteId":)" + id_after(carols, "id") + "}"), R"({"ok":null})");
  // A declined invite leaves carol's list at once.
  EXPECT_EQ(carol.line("list_invites"), R"({"ok":[]})");

  const std::string access = ann.line("get_access", R"({"id":)" + id + "}");
  // Inviting bob made his key known to ann, and sees_project is false because the invite did not
  // share the project.
  EXPECT_NE(access.find(R"("email":"bob@example.com","public_key":")" + bob.key() +
                        R"(","sees_project":false,"key_status":{"status":"known"})"),
            std::string::npos)
      << access;
  // Declining does not bar carol from another invite. This one stays pending, so that there is
  // something to cancel.
  EXPECT_EQ(invite(carol), R"({"ok":null})");
  const std::string pending = ann.line("get_access", R"({"id":)" + id + "}");
  // The search starts at "invites", past the members, so the id found belongs to the pending
  // invite.
  const std::string invite_id = id_after(pending.substr(pending.find(R"("invites")")), "id");
  EXPECT_EQ(ann.line("cancel_invite", R"({"id":)" + id + R"(,"inviteId":)" + invite_id + "}"), R"({"ok":null})");

  // No confirmation is needed with this empty list, and the count of cancelled invites is 0
  // because carol's was cancelled just before.
  EXPECT_EQ(ann.line("revoke_access",
                     R"({"id":)" + id + R"(,"userId":)" + std::to_string(bob.account.id) + R"(,"confirmed":[]})"),
            R"({"ok":{"status":"done","cancelled_invites":0}})");
  // The secret bob could list after accepting is gone from his device's answer once access is
  // revoked.
  EXPECT_EQ(bob.line("list_secrets"), R"({"ok":[]})");

  // Arguments the page must send.
  EXPECT_EQ(ann.line("revoke_access", R"({"id":1,"userId":2})").rfind(R"({"refused":"invalid args `confirmed`)", 0),
            0u);
  // An entry with nothing but a user_id is not enough; the whole `confirmed` argument is refused,
  // just as when it is missing.
  EXPECT_EQ(ann.line("revoke_access", R"({"id":1,"userId":2,"confirmed":[{"user_id":2}]})")
                .rfind(R"({"refused":"invalid args `confirmed`)", 0),
            0u);
  // A number inside a string is not converted: "7" is refused where 7 is expected.
  EXPECT_EQ(bob.line("accept_invite", R"({"inviteId":"7"})").rfind(R"({"refused":"invalid args `inviteId`)", 0), 0u);
  // Several arguments are missing here, and the refusal names shareProject.
  EXPECT_EQ(ann.line("invite", R"({"id":1,"email":"x@y","message":"","confirmedPublicKey":"k"})")
                .rfind(R"({"refused":"invalid args `shareProject`)", 0),
            0u);
  EXPECT_EQ(ann.line("cancel_invite", R"({"id":1})").rfind(R"({"refused":"invalid args `inviteId`)", 0), 0u);
}

}  // namespace
}  // namespace zorvic::desktop
