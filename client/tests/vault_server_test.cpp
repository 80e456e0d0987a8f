// The server client against the in-memory vault test server, which reads every
// body with the strict reader and refuses one that is not written canonically.
#include <gtest/gtest.h>

#include "runtime_support.hpp"
#include "zorvic/client/net/probe.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using testing::run_async;
using testing::VaultServer;

// Member order matters: sealed_private is initialised from identity and key, so both must stay
// declared above it.
struct Keys {
  Identity identity = Identity::generate();
  Key32 key{};
  Sealed sealed_private = identity.encrypt_private_key(key);  // sealed once: each sealing draws a new nonce
};

// Authentication hashes are 32 bytes in standard base64.
const char* const kAnnHash = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
// Same length and encoding as kAnnHash, so a login with it is refused for its value and not for
// its form.
const char* const kWrongHash = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

// Filler of 12 nonce and 48 ciphertext bytes. These tests only pass it on and never open it, so no
// key belongs to it.
Sealed some_sealed() {
  Sealed s;
  s.nonce.assign(12, 7);
  s.ciphertext.assign(48, 9);
  return s;
}

TEST(AgainstTheVaultServer, ProbeRegisterLoginAndRefusedPassphrase) {
  VaultServer server;
  auto probed = run_async(probe_server(server.base_url()));
  ASSERT_TRUE(probed.ok()) << probed.error().message;
  // A const copy taken out of the result: it stays without a token through the registration and
  // both logins below.
  const ApiClient anonymous = *probed;

  Keys keys;
  auto session = run_async(anonymous.register_account(
      {"ann@example.com", kAnnHash, keys.identity.public_key(), keys.sealed_private, std::nullopt}));
  ASSERT_TRUE(session.ok()) << session.error().to_string();
  EXPECT_FALSE(session->token.empty());
  EXPECT_EQ(session->user.email, "ann@example.com");
  EXPECT_EQ(session->user.public_key, keys.identity.public_key());
  EXPECT_EQ(session->user.encrypted_private_key, keys.sealed_private);

  auto again = run_async(anonymous.login({"ann@example.com", kAnnHash}));
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  auto me = run_async(ApiClient::with_token(anonymous, again->token.view()).me());
  ASSERT_TRUE(me.ok()) << me.error().to_string();
  EXPECT_EQ(me->id, session->user.id);

  auto refused = run_async(anonymous.login({"ann@example.com", kWrongHash}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ClientError::Kind::Unauthenticated) << refused.error().to_string();

  // Both logins went through the client without a token, so the recorded request must carry no
  // authorization. The emptiness check has to stop the test before index 0 is read.
  auto login_request = server.requests_to("POST", "/api/login");
  ASSERT_FALSE(login_request.empty());
  EXPECT_FALSE(login_request[0].authorization().has_value());
}

TEST(AgainstTheVaultServer, ProjectsSecretsConflictsAndTheJoinedFetch) {
  VaultServer server;
  auto ann = server.add_user("ann@example.com");
  const ApiClient api = ApiClient::with_token(*ApiClient::create(server.base_url()), ann.token);

  auto project = run_async(api.create_project({"Work"}));
  ASSERT_TRUE(project.ok()) << project.error().to_string();
  auto projects = run_async(api.list_projects());
  ASSERT_TRUE(projects.ok());
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0].name, "Work");

  auto created =
      run_async(api.create_secret({"Bank", some_sealed(), api::WrappedKey::owner_copy(some_sealed()), project->id}));
  ASSERT_TRUE(created.ok()) << created.error().to_string();
  auto secret = run_async(api.get_secret(created->id));
  ASSERT_TRUE(secret.ok()) << secret.error().to_string();
  EXPECT_EQ(secret->name, "Bank");
  EXPECT_TRUE(secret->is_owner);
  ASSERT_TRUE(secret->project && secret->project->own());
  EXPECT_EQ(secret->project->own()->id, project->id);

  // The fault answers one matching PUT only. The first update gets the 409, then the same update
  // is sent again, and its success shows that the refused attempt did not use up the key version.
  server.inject({"PUT", "/api/secrets/*"}, testing::Fault::error(409, "the key version moved on").once());
  api::SecretUpdate update{secret->key_version, "Bank 2", some_sealed(), api::ProjectAssignment::clear()};
  auto stale = run_async(api.update_secret(created->id, update));
  EXPECT_EQ(stale.error(), ClientError::conflict("the key version moved on"));
  ASSERT_TRUE(run_async(api.update_secret(created->id, update)).ok());
  auto listed = run_async(api.list_secrets());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Bank 2");
  EXPECT_FALSE((*listed)[0].project);

  // Both fetches are in flight together: the access list is held until the
  // secret has arrived, and the pair waits for it.
  auto gate = server.hold({"GET", "/api/secrets/*/access"});
  std::thread opener([&] {
    gate->wait_arrived();
    // The wait above covers only the access request; the pause leaves the secret's fetch time to
    // finish while the other is still held.
    std::this_thread::sleep_for(100ms);
    gate->release();
  });
  auto both = run_async(api.revoke_access_fetch_both(created->id));
  // Joined before the ASSERT below: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  opener.join();
  ASSERT_TRUE(both.ok()) << both.error().to_string();
  EXPECT_EQ(both->first.id, created->id);
  // Nothing was shared in this test, so the list is empty although ann owns the secret: the owner
  // is not among the members.
  EXPECT_TRUE(both->second.members.empty());

  ASSERT_TRUE(run_async(api.delete_secret(created->id)).ok());
  auto gone = run_async(api.get_secret(created->id));
  EXPECT_EQ(gone.error().kind(), ClientError::Kind::NotFound);
}

}  // namespace
}  // namespace zorvic::client
