// Sharing between two, three and four real accounts on the in-memory vault
// test server: looking people up, inviting with a confirmed key, accepting
// with the inviter's key checked, declining, cancelling, a key that changed,
// and revoking with a new key.
#include <gtest/gtest.h>

#include <thread>

#include "sharing_fixture.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/vault/access.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::client {
namespace {

using test::b64_of;
using test::events;
using test::fp_of;
using test::key_of;
using test::reports_on;
using test::run;
using test::SharingFixture;
using test::shouted;
using Kind = KeyStatus::Kind;

// Rewrites spaces and nothing else: "AB CD" becomes "AB%20CD". That matches the target the client
// sends as long as the text has no other character that needs escaping.
std::string percent_spaces(std::string s) {
  std::string out;
  // Both branches build a std::string so that the conditional has one type to append.
  for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// ---- looking up and inviting ----------------------------------------------------

TEST(Sharing, AnInviteSealsToTheConfirmedKeyAndTheInviteeAcceptsIt) {
  SharingFixture f;
  reports_on(f.state());
  const std::int64_t id = f.owned_secret("Bank");

  // Typed in upper case with spaces: it passes and is sent exactly so.
  auto found = run(lookup_invitee(f.state(), "  Bob@Example.com ", " " + shouted(fp_of(f.bob)) + " "));
  ASSERT_TRUE(found) << found.error().message;
  // The padded, mixed-case address comes back trimmed and in lower case. The status is new with an
  // empty fingerprint because no key is pinned for bob yet, and the final false says no
  // substitution has been caught.
  EXPECT_EQ(*found, (InviteeLookup{"bob@example.com", fp_of(f.bob), key_of(f.bob), {Kind::new_, ""}, false}));
  const auto lookups = f.server.requests_to("GET", "/api/users/lookup");
  // One request, with the outer spaces of both values gone but the inner spaces of the fingerprint
  // kept as %20.
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].target,
            "/api/users/lookup?email=bob%40example.com&fingerprint=" + percent_spaces(shouted(fp_of(f.bob))));
  EXPECT_FALSE(f.pinned(f.bob));  // a lookup pins nothing

  // The newline after the key and the spaces around the fingerprint must not stop the invitation.
  // The nullopt is the retyped fingerprint, which a changed key needs; the last field is the typed
  // fingerprint of a key that is not pinned yet.
  auto sent = run(invite(f.state(), {id, found->email, "for you", b64_of(f.bob) + "\n", true, std::nullopt,
                                     " " + shouted(fp_of(f.bob)) + " "}));
  ASSERT_TRUE(sent) << sent.error().message;
  const auto invites = f.invites_of(id);
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].invitee_id, f.bob.account.id);
  // Opening the stored box with bob's private key is the proof that it was sealed to his key: a
  // box for another key would not open.
  EXPECT_TRUE(SharingFixture::opens_for(invites[0].wrapped_key, f.bob));
  EXPECT_EQ(invites[0].message, "for you");
  // The pin comes from the invitation that went through, since the lookup before it left none.
  EXPECT_TRUE(f.pinned(f.bob));
  EXPECT_EQ(events(f.state()), std::vector<std::string>{"invite_sent"});

  // Pinned now: the next lookup needs no fingerprint and finds the key known.
  auto again = run(lookup_invitee(f.state(), "bob@example.com", "   "));
  // Blank text counts as no fingerprint at all. LookupRefusals shows that this is refused while
  // bob is unpinned, so the pin is what lets it pass here.
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->status.kind, Kind::known);

  // Bob, on this device: the invitation with ann's key, new here.
  f.sign_in(f.bob);
  auto listed = run(list_invites(f.state()));
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  // r refers into listed, so listed has to stay alive and unchanged until the last use of r below.
  const ReceivedInvite& r = listed->front();
  EXPECT_EQ(r.invite.inviter_email, "ann@example.com");
  EXPECT_EQ(r.invite.secret_name, "Bank");
  EXPECT_EQ(r.inviter_key_status, (KeyStatus{Kind::new_, ""}));
  EXPECT_EQ(r.inviter_fingerprint, fp_of(f.ann));
  const std::string written = json::to_string(r);
  // A new key is written with its status alone, without a pinned fingerprint, followed by the
  // fingerprint of the key the server served for ann.
  EXPECT_NE(written.find(R"("inviter_key_status":{"status":"new"},"inviter_fingerprint":")" + fp_of(f.ann)),
            std::string::npos)
      << written;

  // No fingerprint is typed here: that is demanded when the inviter's key differs from a pinned
  // one, and ann has no pin on this device.
  ASSERT_TRUE(run(accept_invite(f.state(), r.invite.id, std::nullopt)));
  EXPECT_FALSE(f.pinned(f.ann));  // a new key stays unpinned
  // Both accounts run on the same client state, so the event from ann's session is still first in
  // the list after bob has signed in.
  EXPECT_EQ(events(f.state()), (std::vector<std::string>{"invite_sent", "invite_accepted"}));
  auto bobs = run(list_secrets(f.state()));
  ASSERT_TRUE(bobs);
  ASSERT_EQ(bobs->size(), 1u);
  // An entry without an error was decrypted through bob's own copy; the username below is read out
  // of that decrypted payload.
  EXPECT_EQ(bobs->front().error, std::nullopt);
  EXPECT_EQ(bobs->front().username.view(), "ann");
  // Accepting uses the invitation up: bob is now a member and nothing is left pending.
  EXPECT_TRUE(f.invites_of(id).empty());
}

// Walks a table of lookups that must fail. The first four are turned down on the client with its
// own messages; the fifth is well formed, reaches the server and comes back with the server's
// text.
TEST(Sharing, LookupRefusals) {
  SharingFixture f;
  // The fingerprint column covers none, blank, one character short, one character long, and
  // complete but belonging to someone else.
  struct Case {
    const char* email;
    std::optional<std::string> fingerprint;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"bob@example.com", std::nullopt, ErrorCode::fingerprint_required, kFingerprintRequired},
      {"bob@example.com", " ", ErrorCode::fingerprint_required, kFingerprintRequired},
      {"bob@example.com", fp_of(f.bob).substr(1), ErrorCode::fingerprint_required, kNotAFullFingerprint},
      {"bob@example.com", fp_of(f.bob) + "a", ErrorCode::fingerprint_required, kNotAFullFingerprint},
      // Carol's fingerprint for bob: no such account, in the server's words.
      {"bob@example.com", fp_of(f.carol), ErrorCode::lookup_failed, "no account has that address and fingerprint"},
  };
  for (const Case& c : cases) {
    auto r = run(lookup_invitee(f.state(), c.email, c.fingerprint));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, c.code) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(f.server.requests_to("GET", "/api/users/lookup").size(), 1u);  // only the well-formed one was sent
}

// The confirmed key text is decoded before the lookup, so a malformed key ends the invitation as a
// crypto error without any network traffic for it.
TEST(Sharing, AConfirmedKeyThatIsNoKeyIsRefusedBeforeAnyRequest) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank");
  // Both texts are 44 characters long, the same as a 32-byte key in base64 (43 characters and one
  // "="). A check on the length of the text would let them through; the decoded length has to be
  // checked.
  const std::string b64_31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";  // 31 bytes
  const std::string b64_33 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 33 bytes
  // The last entry is bob's real key cut to 43 characters, which drops the padding: even a text
  // that names the right key is refused unless it is complete base64.
  for (const std::string& key : {b64_31, b64_33, std::string("not base64!"), test::b64_of(f.bob).substr(0, 43)}) {
    auto r = run(invite(f.state(), {id, "bob@example.com", "", key, false, std::nullopt}));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().code, ErrorCode::crypto) << key;
  }
  EXPECT_TRUE(f.server.requests_to("GET", "/api/users/lookup").empty());
  EXPECT_TRUE(f.invites_of(id).empty());
}

// Two ways for an invitation to end without acceptance: carol, the invitee, declines hers, and
// ann, the owner, cancels bob's. Either removes the server's record, while the pins made when
// inviting remain.
TEST(Sharing, DeclineAndCancelRemoveInvitationsAndLeaveThePins) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Wifi");
  ASSERT_TRUE(f.look_up_and_invite(id, f.bob));
  ASSERT_TRUE(f.look_up_and_invite(id, f.carol));
  auto access = run(get_access(f.state(), id));
  ASSERT_TRUE(access);
  ASSERT_EQ(access->invites.size(), 2u);
  // Copies the pins through a temporary lock that is released at the end of the statement, so the
  // client calls below can take the lock themselves.
  const KnownKeys pins_before = *f.state().known_keys.lock();

  f.sign_in(f.carol);
  auto carols = run(list_invites(f.state()));
  ASSERT_TRUE(carols && carols->size() == 1u);
  ASSERT_TRUE(run(decline_invite(f.state(), carols->front().invite.id)));
  // The first decline removed the invitation, so repeating it finds nothing. It is an error, not a
  // silent success.
  auto declined_again = run(decline_invite(f.state(), carols->front().invite.id));
  ASSERT_FALSE(declined_again);
  EXPECT_EQ(declined_again.error().code, ErrorCode::not_found);

  f.sign_in(f.ann);
  // Carol's invitation is already gone, so the one at index 0 can only be bob's.
  const std::int64_t bobs_invite = f.invites_of(id).at(0).id;
  ASSERT_TRUE(run(cancel_invite(f.state(), id, bobs_invite)));
  EXPECT_TRUE(f.invites_of(id).empty());
  // Bob and carol both stay pinned: a pin records a confirmed key, not a pending invitation.
  EXPECT_EQ(*f.state().known_keys.lock(), pins_before);
  f.sign_in(f.bob);
  auto bobs = run(list_invites(f.state()));
  ASSERT_TRUE(bobs);
  EXPECT_TRUE(bobs->empty());
}

// Bob made a new key pair after ann had pinned his first one.
TEST(Sharing, AChangedKeyIsUsedOnlyWithItsNewFingerprintTypedIn) {
  SharingFixture f;
  const std::int64_t first = f.owned_secret("First");
  ASSERT_TRUE(f.look_up_and_invite(first, f.bob));
  const std::string old_fp = fp_of(f.bob);
  // A copy of bob with the same account id and address but a fresh identity. Replacing the pointer
  // leaves f.bob with his first key pair, so fp_of(f.bob) is still the old fingerprint.
  test::Holder renewed = f.bob;
  renewed.account.identity = std::make_shared<const Identity>(Identity::generate());
  // Only the server's record changes. Ann's device keeps the first key pinned, which is what makes
  // the served key count as changed.
  f.server.edit([&](testing::VaultState& s) { s.accounts[f.bob.account.id].public_key = key_of(renewed); });
  const std::int64_t id = f.owned_secret("Second");

  // Without a typed fingerprint the pinned one is asked for: the server knows
  // no account with it any more.
  auto by_pin = run(lookup_invitee(f.state(), "bob@example.com", std::nullopt));
  ASSERT_FALSE(by_pin);
  EXPECT_EQ(by_pin.error().code, ErrorCode::lookup_failed);
  // The message is the server's own wording, and the flag marks it as quoted.
  EXPECT_TRUE(by_pin.error().quotes_server);

  auto found = run(lookup_invitee(f.state(), "bob@example.com", fp_of(renewed)));
  ASSERT_TRUE(found) << found.error().message;
  // For a changed key the status carries the fingerprint that was pinned before, so the person can
  // be shown which key they had confirmed.
  EXPECT_EQ(found->status, (KeyStatus{Kind::changed, old_fp}));

  // Nothing typed, an empty text and the old fingerprint all leave the retype outstanding. Passing
  // the right key text is not enough, since that text came from the server's answer.
  for (const std::optional<std::string>& retyped :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(old_fp)}) {
    auto r = run(invite(f.state(), {id, found->email, "", b64_of(renewed), false, retyped}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::retype_outstanding);
    EXPECT_EQ(r.error().message, kInviteRetypeOutstanding);
  }
  EXPECT_TRUE(f.invites_of(id).empty());
  // The refused attempts must not move the pin: the new key still compares as changed.
  EXPECT_EQ(f.status_of("bob@example.com", key_of(renewed)).kind, Kind::changed);

  // The comparison ignores case and takes spaces for dashes, so the shouted form of the new
  // fingerprint is accepted.
  auto r = run(invite(f.state(), {id, found->email, "", b64_of(renewed), false, shouted(fp_of(renewed))}));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(f.invites_of(id).size(), 1u);
  EXPECT_TRUE(SharingFixture::opens_for(f.invites_of(id)[0].wrapped_key, renewed));
  // An address holds one pin, so the new key being known means it has replaced the old one.
  EXPECT_TRUE(f.pinned(renewed));
}

// The same rule as for inviting, seen from the invitee: a key that differs from the pinned one
// needs its own fingerprint typed. Ann's key never really changes here; pinning carol's key under
// ann's address makes it look changed.
TEST(Sharing, AcceptingFromAnInviterWhoseKeyChangedNeedsTheNewFingerprint) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank");
  ASSERT_TRUE(f.look_up_and_invite(id, f.bob));
  f.sign_in(f.bob);
  // This device pinned another key for ann earlier.
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"ann@example.com", key_of(f.carol)}}));
  auto listed = run(list_invites(f.state()));
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(listed->front().inviter_key_status, (KeyStatus{Kind::changed, fp_of(f.carol)}));
  const std::int64_t invite_id = listed->front().invite.id;

  // The second attempt types the fingerprint of the pinned key, which shows that the text is
  // compared with the served key and not with the pin.
  for (const std::optional<std::string>& typed :
       {std::optional<std::string>(), std::optional<std::string>(fp_of(f.carol))}) {
    auto r = run(accept_invite(f.state(), invite_id, typed));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::retype_outstanding);
    EXPECT_EQ(r.error().message, kAcceptRetypeOutstanding);
  }
  EXPECT_EQ(f.invites_of(id).size(), 1u);
  // The refusal happens on the client before the accept request, so the invitation stays usable
  // for the correct attempt below.
  EXPECT_TRUE(f.server.requests_to("POST", "/api/invites/" + std::to_string(invite_id) + "/accept").empty());

  // With ann's real fingerprint typed, one call pins her key in place of the earlier one and makes
  // bob a member.
  ASSERT_TRUE(run(accept_invite(f.state(), invite_id, shouted(fp_of(f.ann)))));
  EXPECT_TRUE(f.pinned(f.ann));
  EXPECT_TRUE(f.secret(id).members.contains(f.bob.account.id));
}

// An id missing from the fetched list is not refused locally. The accept request still goes out
// once, and the server's answer decides the error.
TEST(Sharing, AcceptingAnInvitationTheListDoesNotHoldAsksTheServer) {
  SharingFixture f;
  auto r = run(accept_invite(f.state(), 9999, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::not_found);
  EXPECT_EQ(f.server.requests_to("POST", "/api/invites/9999/accept").size(), 1u);
}

// ---- revocation ---------------------------------------------------------------------

TEST(Revocation, TheRevokedMemberCannotOpenTheNewVersionAndTheOthersCan) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob, &f.carol});
  ASSERT_TRUE(f.look_up_and_invite(id, f.dave));  // pending: cancelled by the revocation
  // A value copy of the stored secret. It keeps bob's old key copy and the old version for the
  // comparisons after the rotation.
  const testing::Secret before = f.secret(id);

  // Carol's key was never confirmed here: nothing is sent until she is.
  auto first = run(revoke_access(f.state(), id, f.bob.account.id, {}));
  // Needing confirmation is a successful result with its own status, not an error, so the caller
  // has to look at which result it holds.
  ASSERT_TRUE(first) << first.error().message;
  // Carol alone is listed: bob is being removed, ann is the owner, and dave has just a pending
  // invitation. The exact text also fixes the field names and their order.
  const std::string confirm = json::to_string(*first);
  EXPECT_EQ(confirm, R"({"status":"confirm","members":[{"user_id":)" + std::to_string(f.carol.account.id) +
                         R"(,"email":"carol@example.com","fingerprint":")" + fp_of(f.carol) + R"(","public_key":")" +
                         b64_of(f.carol) + R"(","status":"new"}]})");
  EXPECT_TRUE(f.server
                  .requests_to("POST", "/api/secrets/" + std::to_string(id) + "/access/" +
                                           std::to_string(f.bob.account.id) + "/revoke")
                  .empty());
  EXPECT_EQ(f.secret(id).key_version, before.key_version);

  // The second call repeats the revocation with carol's key approved by user id and key text. Her
  // status is new, not changed, so no fingerprint has to be retyped.
  auto done = run(revoke_access(f.state(), id, f.bob.account.id,
                                {ConfirmedKey{f.carol.account.id, b64_of(f.carol), std::nullopt}}));
  ASSERT_TRUE(done) << done.error().message;
  // The one cancelled invitation is dave's; it was sealed with the key that is now replaced.
  EXPECT_EQ(json::to_string(*done), R"({"status":"done","cancelled_invites":1})");

  const testing::Secret after = f.secret(id);
  EXPECT_EQ(after.key_version, before.key_version + 1);
  EXPECT_FALSE(after.members.contains(f.bob.account.id));
  EXPECT_TRUE(f.invites_of(id).empty());
  // Carol's and ann's new copies must both open the re-encrypted payload, and its content must be
  // the same as before the rotation.
  ASSERT_TRUE(f.opened_by(id, f.carol));
  EXPECT_EQ(f.opened_by(id, f.carol)->password.view(), "correct horse");
  ASSERT_TRUE(f.opened_by(id, f.ann));
  // Bob kept his old copy: it opens the old key, which no longer opens anything.
  auto old_key = SecretKey::unwrap_with(*f.bob.account.identity, before.members.at(f.bob.account.id).key_copy);
  // The old copy has to open first. Otherwise the failed decryption below could come from a broken
  // copy instead of from the new key.
  ASSERT_TRUE(old_key);
  EXPECT_FALSE(old_key->decrypt(after.name, after.payload));
  EXPECT_TRUE(f.pinned(f.carol));
  EXPECT_EQ(f.held_keys()[id], after.key_version);  // held: the next opening unwraps nothing

  f.sign_in(f.carol);
  auto carols = run(list_secrets(f.state()));
  ASSERT_TRUE(carols && carols->size() == 1u);
  EXPECT_EQ(carols->front().error, std::nullopt);
  f.sign_in(f.bob);
  auto bobs = run(list_secrets(f.state()));
  ASSERT_TRUE(bobs);
  EXPECT_TRUE(bobs->empty());
}

// Bob is unpinned, yet no confirmation is asked for, because the key of the person being removed
// gets no copy. Removing carol afterwards leaves nobody but ann to seal to.
TEST(Revocation, WithEveryOtherKeyKnownItRevokesAtOnceAndTheLastMemberLeavesOnlyTheOwner) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob, &f.carol});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"carol@example.com", key_of(f.carol)}}));
  auto done = run(revoke_access(f.state(), id, f.bob.account.id, {}));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(std::holds_alternative<RevokeDone>(done->value));

  const KnownKeys pins = *f.state().known_keys.lock();
  auto last = run(revoke_access(f.state(), id, f.carol.account.id, {}));
  ASSERT_TRUE(last) << last.error().message;
  const auto posts = f.server.requests_to(
      "POST", "/api/secrets/" + std::to_string(id) + "/access/" + std::to_string(f.carol.account.id) + "/revoke");
  ASSERT_EQ(posts.size(), 1u);
  auto body = json::decode_body<api::AccessRevocation>(posts[0].body);
  ASSERT_TRUE(body);
  // The request body is checked, not just the store: it carries a single copy, for ann, and
  // owner() being set shows it has the owner's form rather than a member's sealed box.
  ASSERT_EQ(body->wrapped_keys.size(), 1u);
  EXPECT_EQ(body->wrapped_keys[0].user_id, f.ann.account.id);
  EXPECT_NE(body->wrapped_keys[0].wrapped_key.owner(), nullptr);
  // With no other member left there was no key to confirm, so the pins must not change.
  EXPECT_EQ(*f.state().known_keys.lock(), pins);
  EXPECT_TRUE(f.secret(id).members.empty());
  EXPECT_TRUE(f.opened_by(id, f.ann));
}

// Calls plan_rewrap directly, without the fixture. The plan is all or nothing: either a copy for
// every remaining member, or the list of those still to be confirmed.
TEST(Revocation, PlanningSealsOnlyToConfirmedKeys) {
  // Used just as the name under which the pins are stored; nothing connects to it.
  const std::string server = "http://127.0.0.1:1";
  const PublicKey known = Identity::generate().public_key(), fresh = Identity::generate().public_key(),
                  changed = Identity::generate().public_key(), pinned_before = Identity::generate().public_key(),
                  revoked = Identity::generate().public_key();
  KnownKeys pins;
  pins.pin(server, "k@x", known);
  pins.pin(server, "c@x", pinned_before);
  // One member for each situation: 1 matches its pin, 2 has no pin, 3 differs from its pin, and 4
  // is the one being revoked and appears in neither result.
  const std::vector<api::Member> members = {
      {1, "k@x", known, false}, {2, "n@x", fresh, false}, {3, "c@x", changed, false}, {4, "r@x", revoked, false}};
  // Drops the padding character. The text still stands for the same key, but an approval has to
  // repeat the exact key text, so member 2 stays unconfirmed.
  std::string unpadded = fresh.to_base64();
  unpadded.pop_back();
  const ConfirmedKey new_ok{2, fresh.to_base64(), std::nullopt};
  // Three approvals of the same changed key: without a fingerprint, with the right one in typed
  // form, and with the fingerprint of the old pin. Only the second confirms it.
  const ConfirmedKey changed_bare{3, changed.to_base64(), std::nullopt};
  const ConfirmedKey changed_typed{3, changed.to_base64(), test::shouted(changed.fingerprint())};
  const ConfirmedKey changed_wrong{3, changed.to_base64(), pinned_before.fingerprint()};
  struct Case {
    const char* what;
    std::vector<ConfirmedKey> confirmed;
    std::vector<std::int64_t> sealed;       // when every one is confirmed
    std::vector<std::int64_t> unconfirmed;  // otherwise
  } cases[] = {
      {"nothing approved", {}, {}, {2, 3}},
      {"a changed key without its fingerprint", {new_ok, changed_bare}, {}, {3}},
      {"a changed key with the old fingerprint", {new_ok, changed_wrong}, {}, {3}},
      {"an approval of another key text", {{2, unpadded, std::nullopt}, changed_typed}, {}, {2}},
      {"an approval for another user", {{1, fresh.to_base64(), std::nullopt}, changed_typed}, {}, {2}},
      {"all approved", {new_ok, changed_typed}, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    // Approving 2 properly and 3 without its fingerprint gives unconfirmed {3} and nothing sealed,
    // although 1 and 2 were fine. Approving user 1 with the key of 2 leaves 2 unconfirmed, since
    // approvals are matched by user id.
    const RewrapPlan plan = plan_rewrap(pins, server, members, 4, c.confirmed);
    std::vector<std::int64_t> sealed, unconfirmed;
    // The result holds one alternative, so the other vector stays empty. Comparing both vectors
    // therefore also checks which kind of plan came back.
    if (auto* s = std::get_if<0>(&plan.value))
      for (const auto& [id, key] : *s) sealed.push_back(id);
    if (auto* u = std::get_if<1>(&plan.value))
      for (const UnconfirmedMember& m : *u) unconfirmed.push_back(m.user_id);
    EXPECT_EQ(sealed, c.sealed) << c.what;
    EXPECT_EQ(unconfirmed, c.unconfirmed) << c.what;
  }
  const RewrapPlan none = plan_rewrap(pins, server, members, 4, {});
  const auto& listed = std::get<1>(none.value);
  // With nothing approved the list is 2 then 3, in member order, so index 1 is the changed key,
  // shown with the fingerprint pinned earlier.
  EXPECT_EQ(listed[1].status, (KeyStatus{KeyStatus::Kind::changed, pinned_before.fingerprint()}));
  // Only the revoked member is left: nothing to seal to, nobody to confirm.
  const RewrapPlan alone = plan_rewrap(pins, server, {members[3]}, 4, {});
  // An empty set of keys to seal to is a finished plan, not a request for confirmation.
  ASSERT_EQ(alone.value.index(), 0u);
  EXPECT_TRUE(std::get<0>(alone.value).empty());
}

// ---- a key version that moved on, twice --------------------------------------------

TEST(Conflicts, AnInvitationRetriesOnceWithTheRefreshedKeyAndASecondConflictIsAnswered) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank");
  // The key was rotated on the server since ann's vault loaded it.
  const SecretKey rotated = f.rotate_behind_the_client(id, "Bank");
  // Forgets the requests made during the setup so that the counts below cover the invitation
  // alone.
  f.server.clear_requests();
  ASSERT_TRUE(f.look_up_and_invite(id, f.bob));
  const std::string invites_path = "/api/secrets/" + std::to_string(id) + "/invites";
  // The first post uses the key ann's vault still holds and is refused; the second follows after
  // the key has been fetched again.
  EXPECT_EQ(f.server.requests_to("POST", invites_path).size(), 2u);
  auto box_key = SecretKey::unwrap_with(*f.bob.account.identity, f.invites_of(id).at(0).wrapped_key);
  ASSERT_TRUE(box_key);
  // The box that was stored must hold the rotated key. Sealing the stale one would give bob an
  // invitation that cannot open the secret.
  EXPECT_TRUE(box_key->key().equals(rotated.key()));

  // Without once() the fault stays in place, so the retry runs into a conflict as well.
  f.server.inject({"POST", invites_path}, testing::Fault::error(409, "the key moved on again"));
  f.server.clear_requests();
  auto again = f.look_up_and_invite(id, f.carol);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (CommandError{ErrorCode::conflict, "the key moved on again", std::nullopt, true}));
  EXPECT_EQ(f.server.requests_to("POST", invites_path).size(), 2u);
  // One refresh between two posts: the second conflict is returned in the server's words and
  // starts no further round.
  EXPECT_EQ(f.server.requests_to("GET", "/api/secrets/" + std::to_string(id)).size(), 1u);
  // Carol was looked up and her fingerprint typed, but a pin is kept only when the invitation
  // succeeds.
  EXPECT_FALSE(f.pinned(f.carol));
}

TEST(Conflicts, ARevocationStartsOverOnceAndASecondConflictIsAnswered) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob, &f.carol});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"carol@example.com", key_of(f.carol)}}));
  const std::string revoke_path =
      "/api/secrets/" + std::to_string(id) + "/access/" + std::to_string(f.bob.account.id) + "/revoke";
  // Fails the first post only, so the second round can succeed.
  f.server.inject({"POST", revoke_path}, testing::Fault::error(409, "changed meanwhile").once());
  auto done = run(revoke_access(f.state(), id, f.bob.account.id, {}));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(f.server.requests_to("POST", revoke_path).size(), 2u);
  // Starting over reads the access list again, since the members may be what changed. The new
  // copies are made from the fresh list, not from the first one.
  EXPECT_EQ(f.server.requests_to("GET", "/api/secrets/" + std::to_string(id) + "/access").size(), 2u);
  EXPECT_TRUE(f.opened_by(id, f.carol));

  const std::string carol_path =
      "/api/secrets/" + std::to_string(id) + "/access/" + std::to_string(f.carol.account.id) + "/revoke";
  // This fault is permanent: two posts are made, then the conflict is answered, and the version
  // and the membership stay as they were.
  f.server.inject({"POST", carol_path}, testing::Fault::error(409, "changed meanwhile"));
  const std::int64_t version = f.secret(id).key_version;
  auto refused = run(revoke_access(f.state(), id, f.carol.account.id, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CommandError{ErrorCode::conflict, "changed meanwhile", std::nullopt, true}));
  EXPECT_EQ(f.server.requests_to("POST", carol_path).size(), 2u);
  EXPECT_EQ(f.secret(id).key_version, version);
  EXPECT_TRUE(f.secret(id).members.contains(f.carol.account.id));
}

// The vault locks while the server revokes: the revocation stands, and it is
// answered as done; the new key is read from the server after the unlock.
TEST(Revocation, AVaultThatLocksWhileTheServerRevokesAnswersDone) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob});
  // The gate stops the revoke request at the server until it is released, which puts the lock
  // exactly between sending and answer.
  auto gate = f.server.hold(
      {"POST", "/api/secrets/" + std::to_string(id) + "/access/" + std::to_string(f.bob.account.id) + "/revoke"});
  // A second thread is needed because run() blocks this one until the held request is answered.
  // Waiting for the arrival first makes sure the vault was still open when the request was sent.
  std::thread other([&] {
    gate->wait_arrived();
    EXPECT_TRUE(lock(f.state()).ok());
    gate->release();
  });
  auto r = run(revoke_access(f.state(), id, f.bob.account.id, {}));
  other.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(std::holds_alternative<RevokeDone>(r->value));
  // The server's store decides: bob is out even though the vault was locked when the answer came.
  EXPECT_FALSE(f.secret(id).members.contains(f.bob.account.id));
  f.sign_in(f.ann);
  auto opened = run(fetch_decrypted_secret(f.state(), id));
  EXPECT_TRUE(opened) << opened.error().message;
}

// ---- another account signed in during a wait ------------------------------------------

TEST(SignedInAsSomeoneElse, NothingIsSealedSentOrPinnedForTheAccountThatSignedInMeanwhile) {
  SharingFixture f;
  const std::int64_t id = f.owned_secret("Bank", {&f.bob, &f.carol});
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"carol@example.com", key_of(f.carol)}}));
  const std::string revoke_path =
      "/api/secrets/" + std::to_string(id) + "/access/" + std::to_string(f.bob.account.id) + "/revoke";
  // Holds a route, signs another account in while the operation waits on it, then lets the answer
  // through. Clearing the faults at the end leaves no route held for the next step.
  auto while_held = [&](testing::Route route, const test::Holder& who, auto operation) {
    auto gate = f.server.hold(route);
    std::thread other([&] {
      gate->wait_arrived();
      f.sign_in(who);
      gate->release();
    });
    auto r = operation();
    other.join();
    f.server.clear_faults();
    return r;
  };
  // A lambda returning nothing, as ASSERT_FALSE requires. Each interrupted operation must end with
  // the same locked error, wherever the switch happened.
  auto expect_locked = [](const auto& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::locked);
    EXPECT_EQ(r.error().message, kSignedInAsSomeoneElse);
  };

  // Revocation: the fetch answered after dave signed in. No owner copy is made
  // with dave's keys, nothing is sent.
  expect_locked(while_held({"GET", "/api/secrets/*/access"}, f.dave,
                           [&] { return run(revoke_access(f.state(), id, f.bob.account.id, {})); }));
  EXPECT_TRUE(f.server.requests_to("POST", revoke_path).empty());
  EXPECT_TRUE(f.secret(id).members.contains(f.bob.account.id));

  // The revocation answered after dave signed in: it stands on the server, but
  // dave's vault holds no key for it.
  f.sign_in(f.ann);
  // Here the switch comes after the request was sent, so the caller gets the locked error although
  // the revocation took effect on the server.
  expect_locked(while_held({"POST", revoke_path}, f.dave,
                           [&] { return run(revoke_access(f.state(), id, f.bob.account.id, {})); }));
  EXPECT_FALSE(f.secret(id).members.contains(f.bob.account.id));
  EXPECT_TRUE(f.held_keys().empty());

  // Invitation: the lookup answered after dave signed in; nothing sealed or sent.
  f.sign_in(f.ann);
  // Listing loads the secret's key into ann's vault again, so that the invitation below is stopped
  // by the change of account and not by a missing key.
  ASSERT_TRUE(run(list_secrets(f.state())));
  expect_locked(while_held({"GET", "/api/users/lookup"}, f.dave, [&] {
    return run(invite(f.state(), {id, "bob@example.com", "", b64_of(f.bob), false, std::nullopt}));
  }));
  EXPECT_TRUE(f.server.requests_to("POST", "/api/secrets/" + std::to_string(id) + "/invites").empty());
  EXPECT_FALSE(f.pinned(f.bob));

  // Accepting: the list answered after ann signed in again; no pin, no accept.
  f.sign_in(f.ann);
  ASSERT_TRUE(run(list_secrets(f.state())));
  ASSERT_TRUE(f.look_up_and_invite(id, f.dave));
  f.sign_in(f.dave);
  ASSERT_TRUE(pin_keys(f.state(), f.pins_server(), {{"ann@example.com", key_of(f.carol)}}));  // changed
  const std::int64_t invite_id = f.invites_of(id).at(0).id;
  // Ann's correct fingerprint is typed below, which would normally replace this pin. Equal pins
  // afterwards show that the switch stopped the accept before it changed anything.
  const KnownKeys pins = *f.state().known_keys.lock();
  expect_locked(while_held({"GET", "/api/invites"}, f.ann,
                           [&] { return run(accept_invite(f.state(), invite_id, fp_of(f.ann))); }));
  EXPECT_EQ(*f.state().known_keys.lock(), pins);
  EXPECT_EQ(f.invites_of(id).size(), 1u);
}

}  // namespace
}  // namespace zorvic::client
