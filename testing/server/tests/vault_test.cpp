// Secrets, projects and pictures, user lookup, invitations, membership and
// revocation.

#include "support.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/text.hpp"

namespace zorvic::testing::test {
namespace {

// An owner, a member-to-be and an outsider, with one secret of the owner's.
class VaultTest : public ::testing::Test {
 protected:
  // GoogleTest builds a fresh fixture for each test, so each starts with its own server member,
  // accounts and secret. The accounts come first because create_secret sends ann's token.
  void SetUp() override {
    ann = register_account(peer, "ann@example.com");
    bob = register_account(peer, "bob@example.com");
    cy = register_account(peer, "cy@example.com");
    secret = create_secret("bank", std::nullopt);
  }

  // A non-fatal EXPECT is used because GoogleTest's ASSERT macros return without a value and so
  // don't compile in a function that returns one. After a refusal the body is still read as
  // Created, so the status failure is the one to look at first.
  std::int64_t create_project(const std::string& name, const Registered& who) {
    Answer a = peer.send("POST", "/api/projects", api::ProjectName{name}, who.token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::Created>().id;
  }
  // The secret is always ann's, whichever project is given. Its wrapped key is the fixture's
  // owner_copy, which lets a test compare what the server returns with what was stored.
  std::int64_t create_secret(const std::string& name, std::optional<std::int64_t> project) {
    api::NewSecret s;
    s.name = name;
    s.payload = sealed();
    s.wrapped_key = api::WrappedKey::owner_copy(owner_copy);
    s.project_id = project;
    Answer a = peer.send("POST", "/api/secrets", s, ann.token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::Created>().id;
  }
  // Builds the request without sending it, so a test can spoil one field or keep the box for a
  // later comparison. Address, fingerprint and box all come from the same account, and the default
  // key version 1 is the one a new secret has.
  api::InviteRequest invitation(const Registered& to, std::int64_t key_version = 1, bool share_project = false) {
    api::InviteRequest r;
    r.key_version = key_version;
    r.email = to.email;
    r.fingerprint = to.identity->public_key().fingerprint();
    r.wrapped_key = box_for(to.identity->public_key());
    r.message = "for you";
    r.share_project = share_project;
    return r;
  }
  // Sends as ann for the fixture's secret with key version 1, so it only works until a revocation
  // has moved the secret to version 2.
  std::int64_t invite(const Registered& to, bool share_project = false) {
    Answer a = peer.send("POST", "/api/secrets/" + std::to_string(secret) + "/invites",
                         invitation(to, 1, share_project), ann.token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::Created>().id;
  }
  // Accepting is done with the invitee's token, since the owner cannot answer for them. A failed
  // ASSERT leaves this helper only; the calling test goes on.
  void share_with(const Registered& to, bool share_project = false) {
    const auto id = invite(to, share_project);
    ASSERT_EQ(peer.call("POST", "/api/invites/" + std::to_string(id) + "/accept", std::nullopt, to.token).status, 204);
  }
  // Expects the read to succeed, so tests that look for a refusal call the peer directly and check
  // the status instead.
  api::SecretView view_of(const Registered& who) {
    Answer a = peer.call("GET", "/api/secrets/" + std::to_string(secret), std::nullopt, who.token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::SecretView>();
  }
  // The rest is appended as it is and must bring its own leading slash, as in "/invites".
  std::string secret_path(std::string_view rest = "") {
    return "/api/secrets/" + std::to_string(secret) + std::string(rest);
  }

  // The server is declared before the peer because the peer is constructed from it; members are
  // also destroyed in reverse, so the peer goes first.
  VaultServer server;
  Peer peer{server};
  Registered ann, bob, cy;
  Sealed owner_copy = sealed("owner copy");
  std::int64_t secret = 0;
};

// Follows one secret through filing, inviting, accepting and hiding its project, comparing the
// owner's view with the member's at each stage.
TEST_F(VaultTest, OwnerAndMemberSeeTheirOwnFormOfTheSecret) {
  const auto work = create_project("Work", ann);
  api::SecretMove move{work};
  ASSERT_EQ(peer.send("PUT", secret_path("/project"), move, ann.token).status, 204);
  // The request is kept rather than sent through invite, because its box is compared later with
  // the copy bob receives. Sharing the project is asked for here, which is why bob sees "Work"
  // below.
  const auto request = invitation(bob, 1, true);
  const SealedBox bobs_box = request.wrapped_key;
  const auto invited = peer.send("POST", secret_path("/invites"), request, ann.token).as<api::Created>().id;

  auto owners = view_of(ann);
  EXPECT_TRUE(owners.is_owner);
  EXPECT_EQ(owners.owner_email, "ann@example.com");
  EXPECT_EQ(owners.wrapped_key, api::WrappedKey::owner_copy(owner_copy));
  // The project comes in one of two forms: the owner's own form, checked by id, and the shared
  // form a member gets, checked by name.
  ASSERT_TRUE(owners.project && owners.project->own());
  EXPECT_EQ(owners.project->own()->id, work);
  ASSERT_TRUE(owners.sharing);
  EXPECT_EQ(owners.sharing->invited, std::vector<std::string>{"bob@example.com"});
  EXPECT_TRUE(owners.sharing->members.empty());

  // Before accepting, the invitee cannot see it; the outsider never can.
  EXPECT_EQ(peer.call("GET", secret_path(), std::nullopt, bob.token).status, 404);
  ASSERT_EQ(peer.call("POST", "/api/invites/" + std::to_string(invited) + "/accept", std::nullopt, bob.token).status,
            204);
  EXPECT_EQ(peer.call("GET", secret_path(), std::nullopt, cy.token).status, 404);

  auto members = view_of(bob);
  EXPECT_FALSE(members.is_owner);
  EXPECT_EQ(members.owner_email, "ann@example.com");
  EXPECT_EQ(members.wrapped_key, api::WrappedKey::shared_copy(bobs_box)) << "the accepted box is the member's copy";
  ASSERT_TRUE(members.project && members.project->shared());
  EXPECT_EQ(members.project->shared()->name, "Work");
  EXPECT_FALSE(members.sharing) << "only the owner is told who else holds it";
  // Accepting has moved bob from the invited list, where he stood above, to the members.
  EXPECT_EQ(view_of(ann).sharing->members, std::vector<std::string>{"bob@example.com"});

  // The owner takes the project away from the member.
  api::MemberProjectChange hide{false};
  ASSERT_EQ(peer.send("POST", secret_path("/access/" + std::to_string(bob.id) + "/project"), hide, ann.token).status,
            204);
  EXPECT_FALSE(view_of(bob).project);

  // Hiding the project took only the project away: the secret is still in bob's list.
  auto lists = peer.call("GET", "/api/secrets", std::nullopt, bob.token).as<std::vector<api::SecretView>>();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].id, secret);
}

TEST_F(VaultTest, StaleKeyVersionsAreConflicts) {
  api::SecretUpdate update;
  // A new secret has key version 1, so 2 is ahead of it, not behind. Any mismatch tried here is a
  // conflict, for an update and for an invitation alike.
  update.key_version = 2;
  update.name = "bank";
  update.payload = sealed("new");
  update.project = api::ProjectAssignment::keep();
  EXPECT_EQ(peer.send("PUT", secret_path(), update, ann.token).status, 409);
  EXPECT_EQ(peer.send("POST", secret_path("/invites"), invitation(bob, 2), ann.token).status, 409);
  // With the matching version the update goes through, and the view shows the new name and payload
  // together.
  update.key_version = 1;
  update.name = "bank 2";
  ASSERT_EQ(peer.send("PUT", secret_path(), update, ann.token).status, 204);
  auto v = view_of(ann);
  EXPECT_EQ(v.name, "bank 2");
  EXPECT_EQ(v.payload, update.payload);
}

TEST_F(VaultTest, MembersCannotChangeTheSecretAndDeletingOnlyEndsTheirMembership) {
  share_with(bob);
  api::SecretUpdate update;
  // The version is the current one, so the refusal below comes from bob's role and not from a key
  // conflict, which would be 409.
  update.key_version = 1;
  update.name = "mine now";
  update.payload = sealed();
  update.project = api::ProjectAssignment::clear();
  // A member gets 403 because he may already see the secret; someone without access gets 404, as
  // after bob's own delete below.
  EXPECT_EQ(peer.send("PUT", secret_path(), update, bob.token).status, 403);
  EXPECT_EQ(peer.send("PUT", secret_path("/project"), api::SecretMove{}, bob.token).status, 403);
  EXPECT_EQ(peer.send("POST", secret_path("/invites"), invitation(cy), bob.token).status, 403);
  EXPECT_EQ(peer.call("GET", secret_path("/access"), std::nullopt, bob.token).status, 403);

  // The same request means two things: from bob it ends his membership, from ann it removes the
  // secret. Bob has to go first, or there would be no surviving secret to check.
  EXPECT_EQ(peer.call("DELETE", secret_path(), std::nullopt, bob.token).status, 204);
  EXPECT_EQ(peer.call("GET", secret_path(), std::nullopt, bob.token).status, 404);
  EXPECT_EQ(view_of(ann).name, "bank") << "the owner keeps the secret";

  EXPECT_EQ(peer.call("DELETE", secret_path(), std::nullopt, ann.token).status, 204);
  EXPECT_EQ(peer.call("GET", secret_path(), std::nullopt, ann.token).status, 404);
}

TEST_F(VaultTest, InvitationsAcceptDeclineAndCancel) {
  // Only an account whose address and fingerprint both match can be invited.
  auto wrong = invitation(bob);
  // Both halves belong to real accounts, bob's address and cy's fingerprint, but no single account
  // has the two together.
  wrong.fingerprint = cy.identity->public_key().fingerprint();
  EXPECT_EQ(peer.send("POST", secret_path("/invites"), wrong, ann.token).status, 404);

  // The refused request above left nothing behind, so this is bob's first invitation; the repeat
  // on the next line is the one that conflicts.
  const auto to_bob = invite(bob);
  EXPECT_EQ(peer.send("POST", secret_path("/invites"), invitation(bob), ann.token).status, 409) << "already invited";
  const auto to_cy = invite(cy);

  auto bobs = peer.call("GET", "/api/invites", std::nullopt, bob.token).as<std::vector<api::InviteView>>();
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0].id, to_bob);
  EXPECT_EQ(bobs[0].inviter_email, "ann@example.com");
  EXPECT_EQ(bobs[0].inviter_public_key, ann.identity->public_key());
  EXPECT_EQ(bobs[0].message, "for you");

  // Nobody but the invitee answers an invitation.
  EXPECT_EQ(peer.call("POST", "/api/invites/" + std::to_string(to_bob) + "/accept", std::nullopt, cy.token).status,
            404);
  EXPECT_EQ(peer.call("POST", "/api/invites/" + std::to_string(to_cy) + "/decline", std::nullopt, cy.token).status,
            204);
  // Declining uses the invitation up, so accepting it afterwards finds nothing.
  EXPECT_EQ(peer.call("POST", "/api/invites/" + std::to_string(to_cy) + "/accept", std::nullopt, cy.token).status, 404);

  // The owner cancels under the secret the invitation belongs to.
  const auto other = create_secret("other", std::nullopt);
  // Ann owns both secrets, so the 404 is about the invitation not belonging to this one, not about
  // her rights.
  EXPECT_EQ(peer.call("DELETE", "/api/secrets/" + std::to_string(other) + "/invites/" + std::to_string(to_bob),
                      std::nullopt, ann.token)
                .status,
            404);
  EXPECT_EQ(peer.call("DELETE", secret_path("/invites/" + std::to_string(to_bob)), std::nullopt, ann.token).status,
            204);
  EXPECT_TRUE(peer.call("GET", "/api/invites", std::nullopt, bob.token).as<std::vector<api::InviteView>>().empty());
}

TEST_F(VaultTest, RevocationRotatesTheKeyForEveryoneWhoKeepsAccess) {
  share_with(bob);
  share_with(cy);
  const Registered dee = register_account(peer, "dee@example.com");
  // Dee is invited but never accepts, so the test can tell a pending invitation from a membership.
  invite(dee);

  // Builds a complete revocation of bob: a shared copy for cy at index 0 and an owner copy for ann
  // at index 1. The checks below rely on that order. Bob is named by the path and gets no copy,
  // and dee, still only invited, needs none.
  auto revocation = [&](std::int64_t key_version) {
    api::AccessRevocation r;
    r.key_version = key_version;
    r.payload = sealed("rotated");
    r.wrapped_keys.push_back(
        api::WrappedKeyFor{cy.id, api::WrappedKey::shared_copy(box_for(cy.identity->public_key()))});
    r.wrapped_keys.push_back(api::WrappedKeyFor{ann.id, api::WrappedKey::owner_copy(sealed("new owner copy"))});
    return r;
  };
  const std::string path = secret_path("/access/" + std::to_string(bob.id) + "/revoke");
  EXPECT_EQ(peer.send("POST", path, revocation(5), ann.token).status, 409) << "stale key version";
  auto incomplete = revocation(1);
  // Drops index 0, cy's copy, so that only ann's remains.
  incomplete.wrapped_keys.erase(incomplete.wrapped_keys.begin());
  EXPECT_EQ(peer.send("POST", path, incomplete, ann.token).status, 409) << "a remaining member without a copy";
  auto wrong_form = revocation(1);
  // Index 1 is ann's entry. Every keeper still has a copy, but hers has the member's form, which
  // is a bad request (400) and not a conflict (409).
  wrong_form.wrapped_keys[1].wrapped_key = api::WrappedKey::shared_copy(box_for(ann.identity->public_key()));
  EXPECT_EQ(peer.send("POST", path, wrong_form, ann.token).status, 400);
  EXPECT_EQ(view_of(bob).key_version, 1) << "refusals change nothing";

  // Kept in a variable because the payload and both wrapped keys are compared with what ann and cy
  // read afterwards.
  const auto r = revocation(1);
  Answer a = peer.send("POST", path, r, ann.token);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.as<api::RevokeAccessResponse>(), (api::RevokeAccessResponse{1, 2}));

  EXPECT_EQ(peer.call("GET", secret_path(), std::nullopt, bob.token).status, 404);
  auto owners = view_of(ann);
  EXPECT_EQ(owners.key_version, 2);
  EXPECT_EQ(owners.payload, r.payload);
  EXPECT_EQ(owners.wrapped_key, r.wrapped_keys[1].wrapped_key);
  EXPECT_TRUE(owners.sharing->invited.empty()) << "pending invitations held the old key";
  auto cys = view_of(cy);
  EXPECT_EQ(cys.wrapped_key, r.wrapped_keys[0].wrapped_key);
  EXPECT_EQ(cys.payload, r.payload);

  // A revocation of someone who is not a member names nobody.
  EXPECT_EQ(peer.send("POST", path, revocation(2), ann.token).status, 404);
}

TEST_F(VaultTest, UserLookupNeedsAddressAndFingerprintBoth) {
  const std::string fp = bob.identity->public_key().fingerprint();
  std::string typed;  // the fingerprint as a person might type it: capitals, spaces
  // Each dash becomes a space and each letter a capital, so "ab-cd" turns into "AB CD". The cast
  // to unsigned char is needed because std::toupper is undefined for negative values other than
  // EOF.
  for (char ch : fp) typed += ch == '-' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto lookup = [&](std::string email, std::string fingerprint) {
    httplib::Params q{{"email", email}, {"fingerprint", fingerprint}};
    return peer.call("GET", httplib::append_query_params("/api/users/lookup", q), std::nullopt, ann.token);
  };
  // The address is in capitals too, yet the answer holds it in the lower case it was registered
  // with.
  Answer found = lookup("BOB@example.com", typed);
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.as<api::PublicUser>(), (api::PublicUser{bob.id, "bob@example.com", bob.identity->public_key()}));
  EXPECT_EQ(lookup("bob@example.com", cy.identity->public_key().fingerprint()).status, 404);
  EXPECT_EQ(lookup("nobody@example.com", fp).status, 404);
  // A missing fingerprint is a malformed request (400), whereas a wrong one simply finds nobody
  // (404).
  EXPECT_EQ(peer.call("GET", "/api/users/lookup?email=bob%40example.com", std::nullopt, ann.token).status, 400);
}

TEST_F(VaultTest, ProjectNamesAreUniquePerAccountWithoutRegardToCase) {
  const auto work = create_project("Work", ann);
  EXPECT_EQ(peer.send("POST", "/api/projects", api::ProjectName{"WORK"}, ann.token).status, 409);
  create_project("work", bob);  // another account's names are its own
  const auto home = create_project("Home", ann);
  // Renaming obeys the same rule as creating: "wOrK" clashes with ann's "Work", not with bob's
  // "work".
  EXPECT_EQ(peer.send("PUT", "/api/projects/" + std::to_string(home), api::ProjectName{"wOrK"}, ann.token).status, 409);
  EXPECT_EQ(peer.send("PUT", "/api/projects/" + std::to_string(work), api::ProjectName{"WORK"}, ann.token).status, 204)
      << "a project may change the case of its own name";
  // Someone else's project is answered as if it did not exist, with 404 and not 403.
  EXPECT_EQ(peer.send("PUT", "/api/projects/" + std::to_string(work), api::ProjectName{"x"}, bob.token).status, 404);

  // Deleting a project leaves its secrets under no project.
  const auto filed = create_secret("filed", home);
  auto projects = peer.call("GET", "/api/projects", std::nullopt, ann.token).as<std::vector<api::ProjectView>>();
  ASSERT_EQ(projects.size(), 2u);
  // Index 1 is Home, which was created second and holds the one secret just filed; WORK comes
  // first although it sorts later by name.
  EXPECT_EQ(projects[1].secret_count, 1);
  ASSERT_EQ(peer.call("DELETE", "/api/projects/" + std::to_string(home), std::nullopt, ann.token).status, 204);
  auto v = peer.call("GET", "/api/secrets/" + std::to_string(filed), std::nullopt, ann.token).as<api::SecretView>();
  EXPECT_FALSE(v.project);
}

TEST_F(VaultTest, PicturesAreStoredUnderTheirHashAndFetchedByVisibility) {
  const auto work = create_project("Work", ann);
  const auto png = tiny_png();
  // Confirms first that the sample passes the icon check itself, so a refused upload below would
  // point at the server.
  ASSERT_TRUE(project_icon::check_project_icon_png(png));
  Answer set = peer.send("PUT", "/api/projects/" + std::to_string(work) + "/icon", api::IconUpload{png}, ann.token);
  ASSERT_EQ(set.status, 200) << set.body;
  // The expected name is worked out here from the PNG bytes, as lower-case hex of their SHA-256.
  const std::string hash = text::hex_lower(crypto::sha256(png));
  EXPECT_EQ(set.as<api::ProjectIconSet>().icon, hash);
  EXPECT_EQ(peer.send("PUT", "/api/projects/" + std::to_string(work) + "/icon",
                      api::IconUpload{std::vector<std::uint8_t>{1, 2, 3}}, ann.token)
                .status,
            400);

  // Three hashes are asked for: the stored one twice, and one of the right length, 64 hex digits,
  // that names no stored picture. One answer is expected.
  api::IconRequest ask{{hash, std::string(64, 'a'), hash}};
  auto icons = peer.send("POST", "/api/project-icons", ask, ann.token).as<std::vector<api::ProjectIcon>>();
  ASSERT_EQ(icons.size(), 1u) << "unknown hashes are left out, repeats answered once";
  EXPECT_EQ(icons[0], (api::ProjectIcon{hash, png}));
  EXPECT_TRUE(peer.send("POST", "/api/project-icons", ask, bob.token).as<std::vector<api::ProjectIcon>>().empty())
      << "another account's picture is not served";

  // A member who is shown the project is shown its picture too.
  ASSERT_EQ(peer.send("PUT", secret_path("/project"), api::SecretMove{work}, ann.token).status, 204);
  share_with(bob, true);
  EXPECT_EQ(peer.send("POST", "/api/project-icons", ask, bob.token).as<std::vector<api::ProjectIcon>>().size(), 1u);

  ASSERT_EQ(peer.call("DELETE", "/api/projects/" + std::to_string(work) + "/icon", std::nullopt, ann.token).status,
            204);
  auto projects = peer.call("GET", "/api/projects", std::nullopt, ann.token).as<std::vector<api::ProjectView>>();
  EXPECT_FALSE(projects[0].icon);
}

TEST_F(VaultTest, QuotasAndReadOnlyRefuseNewThings) {
  // The fixture's secret already fills the limit of one, so a second is refused. Ann has no
  // project, yet even the first is refused. One invitation passes and the next does not.
  server.edit([](VaultState& s) { s.capabilities.quotas = api::AccountQuotas{1, 0, 1}; });
  api::NewSecret s;
  s.name = "second";
  s.payload = sealed();
  s.wrapped_key = api::WrappedKey::owner_copy(sealed());
  EXPECT_EQ(peer.send("POST", "/api/secrets", s, ann.token).status, 403);
  EXPECT_EQ(peer.send("POST", "/api/projects", api::ProjectName{"P"}, ann.token).status, 403);
  invite(bob);
  EXPECT_EQ(peer.send("POST", secret_path("/invites"), invitation(cy), ann.token).status, 403);

  server.edit([](VaultState& st) {
    // The quotas are lifted first, so the 403 that follows can only come from the read-only
    // setting. Reading the list still works.
    st.capabilities.quotas.reset();
    st.capabilities.read_only = true;
  });
  EXPECT_EQ(peer.send("POST", "/api/secrets", s, ann.token).status, 403);
  EXPECT_EQ(peer.call("GET", "/api/secrets", std::nullopt, ann.token).status, 200);
}

TEST_F(VaultTest, IdsInPathsAreDecimalWithoutPaddingOrPlus) {
  const std::string id = std::to_string(secret);
  EXPECT_EQ(peer.call("GET", "/api/secrets/" + id, std::nullopt, ann.token).status, 200);
  // For an id of 7 these are "07", "+7" and "7x", which a lenient number parser would all read as
  // 7. Each must be 404, although the plain form was just found.
  for (const std::string& bad : {"0" + id, "+" + id, id + "x"}) {
    EXPECT_EQ(peer.call("GET", "/api/secrets/" + bad, std::nullopt, ann.token).status, 404) << bad;
  }
  // One counter for every kind of id: a project id is no secret id.
  const auto project = create_project("P", ann);
  // With a counter per kind, the first project could share the secret's number and this request
  // would find the secret.
  EXPECT_EQ(peer.call("GET", "/api/secrets/" + std::to_string(project), std::nullopt, ann.token).status, 404);
}

}  // namespace
}  // namespace zorvic::testing::test
