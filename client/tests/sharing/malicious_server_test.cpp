// A server that lies about other people's keys and addresses: after every
// attempt the store holds no invitation, copy or rotated key sealed to a key
// the person did not confirm, and the client refused or warned as the trust
// rules say.
#include <gtest/gtest.h>

#include <cctype>

#include "sharing_fixture.hpp"
#include "zorvic/client/vault/access.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::client {
namespace {

using test::b64_of;
using test::fp_of;
using test::key_of;
using test::run;
using test::SharingFixture;
using Kind = KeyStatus::Kind;

// Mallory runs the server: her key is the one it slips in.
class Malicious : public SharingFixture {
 public:
  Malicious() { mallory.account = server.add_user("mallory@evil.example"); }

  void misbehave(const std::function<void(testing::Misbehaviour&)>& script) {
    server.edit([&](testing::VaultState& s) { script(s.misbehaviour); });
  }
  std::int64_t revocations(std::int64_t id, const test::Holder& who) {
    return static_cast<std::int64_t>(server
                                         .requests_to("POST", "/api/secrets/" + std::to_string(id) + "/access/" +
                                                                  std::to_string(who.account.id) + "/revoke")
                                         .size());
  }

  test::Holder mallory;
};

void expect_error(const auto& r, ErrorCode code, std::string_view message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST(MaliciousServer, ASubstitutedKeyIsRefusedNotedAndNeverSealedTo) {
  Malicious f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob, &f.carol});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"carol@example.com", key_of(f.carol)}}));
  f.misbehave([&](auto& m) {
    m.substituted_keys["dave@example.com"] = key_of(f.mallory);
    m.substituted_keys["carol@example.com"] = key_of(f.mallory);
  });

  // Lookup with dave's own fingerprint: the served key is not his.
  expect_error(run(lookup_invitee(f.state(), "dave@example.com", fp_of(f.dave))), ErrorCode::key_changed,
               kServedFingerprintDiffers);
  // Invite with dave's confirmed key: the server's lookup answers another key.
  expect_error(run(invite(f.state(), {id, "dave@example.com", "", b64_of(f.dave), false, std::nullopt})),
               ErrorCode::key_changed, kServedKeyDiffers);
  // The person is warned for the rest of the session, also when the key they
  // are now shown is the one they typed.
  auto later = run(lookup_invitee(f.state(), "Dave@Example.com", fp_of(f.mallory)));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(later->caught_substituting);

  // Revocation: carol's pinned key is served changed; approving what is shown
  // without typing its fingerprint changes nothing.
  auto shown = run(revoke_access(f.state(), id, f.bob.account.id, {}));
  ASSERT_TRUE(shown) << shown.error().message;
  const auto& members = std::get<RevokeConfirm>(shown->value).members;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].status, (KeyStatus{Kind::changed, fp_of(f.carol)}));
  EXPECT_EQ(members[0].public_key, key_of(f.mallory));
  auto approved = run(revoke_access(f.state(), id, f.bob.account.id,
                                    {ConfirmedKey{f.carol.account.id, b64_of(f.mallory), std::nullopt}}));
  ASSERT_TRUE(approved);
  EXPECT_TRUE(std::holds_alternative<RevokeConfirm>(approved->value));

  EXPECT_EQ(f.revocations(id, f.bob), 0);
  EXPECT_TRUE(f.invites_of(id).empty());
  EXPECT_TRUE(f.secret(id).members.contains(f.bob.account.id));
  EXPECT_FALSE(f.anything_sealed_to(f.mallory));
  EXPECT_FALSE(f.pinned(f.dave));
  EXPECT_EQ(f.status_of("carol@example.com", key_of(f.mallory)).kind, Kind::changed);

  // An inviter's key substituted: the invitee's device pinned the real one.
  f.sign_in(f.dave);
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"carol@example.com", key_of(f.carol)}}));
  f.sign_in(f.carol);
  const std::int64_t carols = f.plant(f.carol, "Carol's", test::sample_payload());
  ASSERT_TRUE(run(list_secrets(f.state())));
  f.misbehave([&](auto& m) { m.substituted_keys.erase("dave@example.com"); });
  ASSERT_TRUE(f.look_up_and_invite(carols, f.dave));
  f.sign_in(f.dave);
  auto listed = run(list_invites(f.state()));
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(listed->front().inviter_key_status, (KeyStatus{Kind::changed, fp_of(f.carol)}));
  expect_error(run(accept_invite(f.state(), listed->front().invite.id, std::nullopt)), ErrorCode::retype_outstanding,
               kAcceptRetypeOutstanding);
  EXPECT_FALSE(f.secret(carols).members.contains(f.dave.account.id));
}

// Dave's key was never pinned here and the person typed his fingerprint, but
// the key the invitation is asked to seal to is mallory's, which the server
// serves as dave's: the typed fingerprint decides, and nothing is sealed,
// pinned or sent.
TEST(MaliciousServer, AnUnpinnedKeyIsSealedToOnlyWhenItIsTheOneWhoseFingerprintWasTyped) {
  struct Case {
    std::optional<std::string> typed;
    ErrorCode code;
    const char* message;
  };
  Malicious f;
  const std::int64_t id = f.owned_secret("Bank");
  f.misbehave([&](auto& m) { m.substituted_keys["dave@example.com"] = key_of(f.mallory); });
  for (const Case& c : {Case{fp_of(f.dave), ErrorCode::key_changed, kServedFingerprintDiffers},
                        Case{" " + fp_of(f.carol) + " ", ErrorCode::key_changed, kServedFingerprintDiffers},
                        Case{std::nullopt, ErrorCode::fingerprint_required, kFingerprintRequired},
                        Case{" ", ErrorCode::fingerprint_required, kFingerprintRequired}}) {
    SCOPED_TRACE(c.typed.value_or("(none)"));
    expect_error(run(invite(f.state(), {id, "dave@example.com", "", b64_of(f.mallory), false, std::nullopt, c.typed})),
                 c.code, c.message);
  }
  EXPECT_TRUE(f.server.requests_to("POST", "/api/secrets/" + std::to_string(id) + "/invites").empty());
  EXPECT_TRUE(f.invites_of(id).empty());
  EXPECT_FALSE(f.anything_sealed_to(f.mallory));
  EXPECT_TRUE(f.state().known_keys.lock()->servers.empty());
  // The catch is remembered for the session, as a lookup's would be.
  auto later = run(lookup_invitee(f.state(), "dave@example.com", fp_of(f.mallory)));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(later->caught_substituting);

  // The key whose fingerprint was typed is sealed to, typed in any spacing and case.
  f.misbehave([&](auto& m) { m.substituted_keys.clear(); });
  std::string shouted = fp_of(f.dave);
  for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(run(invite(f.state(), {id, "dave@example.com", "", b64_of(f.dave), false, std::nullopt, shouted})));
  EXPECT_TRUE(f.pinned(f.dave));
}

TEST(MaliciousServer, AReCasedAddressKeepsItsPinSoAChangedKeyIsNeverNew) {
  Malicious f;
  const std::int64_t id = f.owned_secret("Bank", {&f.carol, &f.dave});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(),
                       {{"bob@example.com", key_of(f.bob)},
                        {"carol@example.com", key_of(f.carol)},
                        {"dave@example.com", key_of(f.dave)}}));
  f.misbehave([&](auto& m) {
    m.served_addresses["bob@example.com"] = "BOB@Example.COM";
    m.served_addresses["carol@example.com"] = "Carol@EXAMPLE.com";
  });

  // Re-cased alone: still the pinned key, known; the invitation goes ahead and
  // the pins file keeps the address as first pinned.
  auto found = run(lookup_invitee(f.state(), "bob@example.com", std::nullopt));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->email, "BOB@Example.COM");
  EXPECT_EQ(found->status.kind, Kind::known);
  ASSERT_TRUE(run(invite(f.state(), {id, found->email, "", b64_of(f.bob), false, std::nullopt})));
  {
    auto pins = f.state().known_keys.lock();
    const auto& members = pins->servers.at(f.pins_server());
    EXPECT_TRUE(members.contains("bob@example.com"));
    EXPECT_FALSE(members.contains("BOB@Example.COM"));
  }
  ASSERT_TRUE(run(cancel_invite(f.state(), id, f.invites_of(id).at(0).id)));

  // Re-cased and substituted: "changed", which needs the new fingerprint typed.
  f.misbehave([&](auto& m) {
    m.substituted_keys["bob@example.com"] = key_of(f.mallory);
    m.substituted_keys["carol@example.com"] = key_of(f.mallory);
  });
  expect_error(run(lookup_invitee(f.state(), "bob@example.com", std::nullopt)), ErrorCode::key_changed,
               kServedFingerprintDiffers);
  auto shown = run(lookup_invitee(f.state(), "bob@example.com", fp_of(f.mallory)));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, (KeyStatus{Kind::changed, fp_of(f.bob)}));
  EXPECT_TRUE(shown->caught_substituting);
  expect_error(run(invite(f.state(), {id, shown->email, "", b64_of(f.mallory), false, std::nullopt})),
               ErrorCode::retype_outstanding, kInviteRetypeOutstanding);

  auto plan = run(revoke_access(f.state(), id, f.dave.account.id, {}));
  ASSERT_TRUE(plan);
  const auto& members = std::get<RevokeConfirm>(plan->value).members;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].email, "Carol@EXAMPLE.com");
  EXPECT_EQ(members[0].status, (KeyStatus{Kind::changed, fp_of(f.carol)}));

  EXPECT_TRUE(f.invites_of(id).empty());
  EXPECT_EQ(f.revocations(id, f.dave), 0);
  EXPECT_FALSE(f.anything_sealed_to(f.mallory));
}

TEST(MaliciousServer, AnInvitationWithoutTheInvitersKeyIsListedWithoutStatusAndPinsNothing) {
  Malicious f;
  const std::int64_t id = f.owned_secret("Bank");
  ASSERT_TRUE(f.look_up_and_invite(id, f.bob));
  f.misbehave([](auto& m) { m.omit_inviter_keys = true; });
  f.sign_in(f.bob);
  auto listed = run(list_invites(f.state()));
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(listed->front().inviter_key_status, std::nullopt);
  EXPECT_EQ(listed->front().inviter_fingerprint, std::nullopt);
  const std::string written = json::to_string(listed->front());
  EXPECT_EQ(written.find("inviter_public_key"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("inviter_key_status":null,"inviter_fingerprint":null)"), std::string::npos) << written;

  const KnownKeys pins = *f.state().known_keys.lock();
  ASSERT_TRUE(run(accept_invite(f.state(), listed->front().invite.id, std::nullopt)));
  EXPECT_EQ(*f.state().known_keys.lock(), pins);
}

TEST(MaliciousServer, KeyCopiesInTheWrongFormAreRefusedBeforeAnythingIsSealed) {
  Malicious f;
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload(), {&f.bob, &f.carol});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"carol@example.com", key_of(f.carol)}}));
  f.misbehave([](auto& m) { m.key_copies_in_wrong_form = true; });
  const testing::Secret before = f.secret(id);
  expect_error(run(revoke_access(f.state(), id, f.bob.account.id, {})), ErrorCode::untrusted_key, kOwnCopyInSharedForm);
  EXPECT_EQ(f.revocations(id, f.bob), 0);
  EXPECT_EQ(f.secret(id).key_version, before.key_version);
  EXPECT_TRUE(f.held_keys().empty());
}

TEST(MaliciousServer, ALookupAnsweringAnotherAccountIsRefusedAndNeverPinned) {
  Malicious f;
  const std::int64_t id = f.owned_secret("Bank");
  // Asked for carol, the server answers dave, whose fingerprint the person
  // was given: the key check alone would pass.
  f.misbehave([](auto& m) { m.lookup_answers["carol@example.com"] = "dave@example.com"; });
  expect_error(run(lookup_invitee(f.state(), "carol@example.com", fp_of(f.dave))), ErrorCode::untrusted_key,
               kLookupAnsweredAnother);
  expect_error(run(invite(f.state(), {id, "carol@example.com", "", b64_of(f.dave), false, std::nullopt})),
               ErrorCode::untrusted_key, kLookupAnsweredAnother);
  EXPECT_TRUE(f.invites_of(id).empty());
  EXPECT_FALSE(f.anything_sealed_to(f.dave));
  EXPECT_TRUE(f.state().known_keys.lock()->servers.empty());
}

TEST(MaliciousServer, AnAccessListDroppingAMemberEndsTheRevocationAsAConflict) {
  Malicious f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob, &f.carol, &f.dave});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(),
                       {{"carol@example.com", key_of(f.carol)}, {"dave@example.com", key_of(f.dave)}}));
  f.misbehave([](auto& m) { m.hidden_members.push_back("carol@example.com"); });
  const testing::Secret before = f.secret(id);
  auto r = run(revoke_access(f.state(), id, f.bob.account.id, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::conflict);
  EXPECT_TRUE(r.error().quotes_server);
  EXPECT_EQ(f.revocations(id, f.bob), 2);
  const testing::Secret after = f.secret(id);
  EXPECT_EQ(after.key_version, before.key_version);
  EXPECT_TRUE(after.members.contains(f.bob.account.id));
  EXPECT_TRUE(f.opened_by(id, f.carol));  // carol's copy is untouched
  EXPECT_EQ(f.held_keys()[id], before.key_version);
}

}  // namespace
}  // namespace zorvic::client
