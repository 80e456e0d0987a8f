// The key store of the unlocked vault and the listing of the vault, with real
// keys against the in-memory vault test server.
#include <gtest/gtest.h>

#include <thread>

#include "vault_fixture.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/client/vault/secret_keys.hpp"

namespace zorvic::client {
namespace {

using test::Holder;
using test::run;
using test::VaultFixture;

// A view of an own secret as the server would list it, sealed under `key`.
api::SecretView own_view(std::int64_t id, const SecretKey& key, const Key32& wrap, std::int64_t version) {
  api::SecretView v;
  v.id = id;
  v.name = "Bank";
  v.owner_email = "ann@example.com";
  v.is_owner = true;
  // The name is sealed in with the payload, so a test that changes v.name afterwards gets a view
  // that no longer opens. The key is wrapped separately below, which lets a test break the payload
  // and the key copy independently.
  v.payload = *key.encrypt("Bank", test::sample_payload());
  v.wrapped_key = api::WrappedKey::owner_copy(aead::encrypt(wrap, key.key(), purpose::owner_copy()));
  v.key_version = version;
  return v;
}

// Starts with no held keys, so the first use of a view has to open its key copy. The wrap key must
// be the one given to own_view, or the owner's copy will not open.
UnlockedVault empty_vault(const Key32& wrap) { return UnlockedVault{nullptr, {}, Identity::generate(), wrap}; }

TEST(KeyStore, HeldKeyOfTheSameVersionIsUsedWhateverTheCopySays) {
  const Key32 wrap = SecretKey::generate().key();
  UnlockedVault vault = empty_vault(wrap);
  SecretKey key = SecretKey::generate();
  api::SecretView view = own_view(7, key, wrap, 3);
  // This first opening puts the key into the store at version 3, which the rest of the test builds
  // on.
  ASSERT_TRUE(decrypt_view(vault, view).ok());

  // The same key is now wrapped under an unrelated wrap key, so this copy cannot be opened.
  // Decryption can succeed only through the held key, which is used because the view still says
  // version 3.
  view.wrapped_key =
      api::WrappedKey::owner_copy(aead::encrypt(SecretKey::generate().key(), key.key(), purpose::owner_copy()));
  auto again = decrypt_view(vault, view);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->password.view(), "correct horse");

  // A new version whose copy does not open keeps the older entry.
  view.key_version = 4;
  // Version 4 no longer matches the held 3, so the copy has to be opened, and it fails. The store
  // must keep version 3 rather than drop it or relabel it as 4.
  auto refused = key_for(vault, view);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::crypto);
  EXPECT_EQ((*loaded_key(vault, 7))->key_version, 3);
}

TEST(KeyStore, CopiesInTheWrongFormAreRefusedAndNothingIsHeld) {
  const Key32 wrap = SecretKey::generate().key();
  UnlockedVault vault = empty_vault(wrap);
  SecretKey key = SecretKey::generate();
  api::SecretView own = own_view(1, key, wrap, 1);
  // The box is sealed to this vault's own identity and would open. The refusal therefore rests on
  // the form alone: an owned secret must come with an owner's copy.
  own.wrapped_key =
      api::WrappedKey::shared_copy(*identity::seal_to(vault.identity.public_key(), key.key(), purpose::shared_key()));
  api::SecretView shared = own_view(2, key, wrap, 1);
  // The opposite mismatch: the copy is a good owner's copy under the right wrap key, but the view
  // now says the secret belongs to someone else.
  shared.is_owner = false;

  struct Case {
    const api::SecretView* view;
    const char* message;
  };
  for (const Case& c : {Case{&own, kOwnCopyInSharedForm}, Case{&shared, kSharedCopyInOwnerForm}}) {
    auto r = decrypt_view(vault, *c.view);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ErrorCode::untrusted_key);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_TRUE(vault.loaded_keys.empty());
}

TEST(KeyStore, APayloadThatDoesNotOpenForgetsTheKeyAndTheNextTryOpensTheCopyAgain) {
  const Key32 wrap = SecretKey::generate().key();
  UnlockedVault vault = empty_vault(wrap);
  SecretKey key = SecretKey::generate();
  api::SecretView view = own_view(5, key, wrap, 1);
  const Sealed good = view.payload;
  // The key copy still opens, but to a key that does not fit this payload. Keeping that key would
  // make later tries at the same version reuse it without looking at the copy again, so the
  // failure has to remove it.
  view.payload = *SecretKey::generate().encrypt("Bank", test::sample_payload());

  auto r = decrypt_view(vault, view);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::crypto);
  auto gone = loaded_key(vault, 5);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "secret not loaded; refresh and try again");

  // The same name is part of the sealing: under another name it does not open.
  view.payload = good;
  view.name = "Bank2";
  EXPECT_FALSE(decrypt_view(vault, view).ok());
  view.name = "Bank";
  // With name and payload matching again the same view opens, although both earlier failures left
  // no key behind: the copy is simply opened anew.
  EXPECT_TRUE(decrypt_view(vault, view).ok());
}

// ---- listing ----------------------------------------------------------------

TEST(ListSecrets, OwnedSharedAndBrokenSecretsAreAllListed) {
  VaultFixture f;
  Holder carl{f.server.add_user("carl@example.com")};
  const std::int64_t work = f.plant_project(f.bob, "Bob's work");
  const std::int64_t own = f.plant(f.ann, "Bank", test::sample_payload());
  // The last argument lets members see the project, which is what makes Bob's project name show up
  // in Ann's listing below.
  const std::int64_t shared = f.plant(f.bob, "Shared", test::sample_payload("bobs"), {&f.ann}, work, true);
  // Sealed to carl, not to ann: her copy does not open.
  const std::int64_t broken = f.plant(f.bob, "Broken", test::sample_payload(), {&carl});
  f.server.edit([&](testing::VaultState& s) {
    // Carl's box is copied into a membership for Ann, so the server lists the secret to her with a
    // key copy that only Carl's identity can open.
    s.secrets[broken].members[f.ann.account.id] = s.secrets[broken].members[carl.account.id];
  });

  auto list = run(list_secrets(f.state()));
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->size(), 3u);
  // The checks go by position and rely on the listing coming back in the order the secrets were
  // planted.
  const SecretSummary& a = (*list)[0];
  EXPECT_EQ(a.id, own);
  EXPECT_EQ(a.username.view(), "ann");
  EXPECT_EQ(a.notes.view(), "notes");
  EXPECT_FALSE(a.error);
  ASSERT_EQ(a.fields.size(), 2u);
  EXPECT_EQ(a.fields[0].value.view(), "");  // hidden
  // The hidden PIN is left blank in the summary, and has_value tells the page that there is a
  // value to reveal. The visible field carries its value directly.
  EXPECT_TRUE(a.fields[0].has_value);
  EXPECT_EQ(a.fields[1].value.view(), "Main street");

  const SecretSummary& b = (*list)[1];
  EXPECT_EQ(b.id, shared);
  EXPECT_FALSE(b.is_owner);
  EXPECT_EQ(b.owner_email, "bob@example.com");
  EXPECT_FALSE(b.error);
  ASSERT_TRUE(b.project);
  // A member learns the name of the owner's project but not its id.
  EXPECT_FALSE(b.project->id);
  EXPECT_EQ(b.project->name, "Bob's work");

  const SecretSummary& c = (*list)[2];
  EXPECT_EQ(c.id, broken);
  // A secret that fails to open does not fail the listing. It keeps its id and name, carries the
  // error text, and leaves the decrypted parts empty.
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.name, "Broken");
  EXPECT_EQ(c.username.view(), "");
  EXPECT_TRUE(c.fields.empty());

  auto held = f.held_keys();
  EXPECT_EQ(held.size(), 2u);
  EXPECT_FALSE(held.contains(broken));

  // A secret gone from the server loses its key at the next listing.
  f.server.edit([&](testing::VaultState& s) { s.secrets.erase(own); });
  // The listing also prunes: a held key whose secret is absent from the server's answer is
  // dropped.
  ASSERT_TRUE(run(list_secrets(f.state())).ok());
  EXPECT_FALSE(f.held_keys().contains(own));
}

TEST(ListSecrets, KeyCopiesServedInTheWrongFormAreRefusedForEverySecret) {
  VaultFixture f;
  f.plant(f.ann, "Mine", test::sample_payload());
  f.plant(f.bob, "Theirs", test::sample_payload(), {&f.ann});
  // Both key copies are served in the wrong form, one for an owned and one for a shared secret.
  // The listing as a whole still succeeds, and each entry carries the message for its own kind of
  // mismatch.
  f.server.edit([](testing::VaultState& s) { s.misbehaviour.key_copies_in_wrong_form = true; });

  auto list = run(list_secrets(f.state()));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].error, std::optional<std::string>(kOwnCopyInSharedForm));
  EXPECT_EQ((*list)[1].error, std::optional<std::string>(kSharedCopyInOwnerForm));
  EXPECT_TRUE(f.held_keys().empty());
}

TEST(ListSecrets, ManySecretsOpenedSideBySideMatchOneByOne) {
  // The parallel opening must answer exactly what key_for and decrypt_view
  // answer one view at a time, in the server's order.
  VaultFixture f;
  for (int i = 0; i < 40; ++i) {
    // Multiples of three are shared and the rest owned, giving 14 boxes and 26 owner's copies.
    // Each password is the index, so a result put in the wrong place would show.
    if (i % 3 == 0) f.plant(f.bob, "shared " + std::to_string(i), test::sample_payload(std::to_string(i)), {&f.ann});
    else f.plant(f.ann, "own " + std::to_string(i), test::sample_payload(std::to_string(i)));
  }
  // The views are fetched once, outside list_secrets, so that both ways of opening work on
  // identical input.
  auto views = run(ApiClient::with_token(*ApiClient::create(f.server.base_url()), f.ann.account.token).list_secrets());
  ASSERT_TRUE(views.ok());
  // View 5 keeps its own key copy but gets a payload sealed under another secret's key, so the
  // copy opens and the payload does not.
  views->at(5).payload = views->at(6).payload;  // one broken payload

  // Each way of opening gets its own vault with no held keys; sharing one would let the second run
  // reuse what the first had opened.
  UnlockedVault one_by_one{nullptr, {}, *f.ann.account.identity, f.ann.self_wrap};
  std::vector<SecretSummary> expected;
  for (const auto& v : *views) {
    auto p = decrypt_view(one_by_one, v);
    expected.push_back(p ? SecretSummary{v.id, v.name, p->username, p->url, p->notes, clone_custom_fields(p->fields),
                                         v.is_owner, v.owner_email, v.updated_at, std::nullopt, std::nullopt, v.sharing}
                         : SecretSummary{v.id,
                                         v.name,
                                         {},
                                         {},
                                         {},
                                         {},
                                         v.is_owner,
                                         v.owner_email,
                                         v.updated_at,
                                         p.error().message,
                                         std::nullopt,
                                         v.sharing});
  }
  UnlockedVault side_by_side{nullptr, {}, *f.ann.account.identity, f.ann.self_wrap};
  auto got = testing::in_task(testing::test_runtime(), [&] { return open_listed_views(side_by_side, *views); });
  // Comparing whole vectors checks order and error texts as well as contents.
  EXPECT_EQ(got, expected);
  // Each store should end with 39 keys for the 40 views, because the key of the broken view is
  // forgotten.
  EXPECT_EQ(side_by_side.loaded_keys.size(), one_by_one.loaded_keys.size());
  EXPECT_FALSE(side_by_side.loaded_keys.contains(views->at(5).id));
}

TEST(ListSecrets, AListingFetchedForOneAccountIsNeverOpenedInAnother) {
  VaultFixture f;
  f.plant(f.ann, "Mine", test::sample_payload());
  f.plant(f.bob, "Bob's", test::sample_payload());
  // The hold has to be in place before the listing starts, or the request could pass before the
  // session is switched.
  auto gate = f.server.hold({"GET", "/api/secrets"});
  std::thread other([&] {
    // Waiting for the arrival fixes the order: the request goes out as Ann, the session becomes
    // Bob's, and only then does the answer come back.
    gate->wait_arrived();
    f.sign_in(f.bob);
    gate->release();
  });
  auto list = run(list_secrets(f.state()));
  // The join comes before the assertions because a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the program.
  other.join();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().code, ErrorCode::locked);
  EXPECT_EQ(list.error().message, "you signed in as someone else while that was in flight");
  EXPECT_TRUE(f.held_keys().empty());  // bob's vault got nothing
}

TEST(ListSecrets, AnEmptyVaultEmptiesTheKeyStoreAndALockedOneSendsNothing) {
  VaultFixture f;
  const std::int64_t id = f.plant(f.ann, "Mine", test::sample_payload());
  ASSERT_TRUE(run(list_secrets(f.state())).ok());
  f.server.edit([&](testing::VaultState& s) { s.secrets.erase(id); });
  auto list = run(list_secrets(f.state()));
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  // Pruning has to happen even when the answer holds no views to open.
  EXPECT_TRUE(f.held_keys().empty());

  ASSERT_TRUE(lock(f.state()).ok());
  // Cleared after locking, so that what is counted below is the traffic of the listing alone.
  f.server.clear_requests();
  auto locked = run(list_secrets(f.state()));
  EXPECT_EQ(locked.error().code, ErrorCode::vault_locked);
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(FetchSecretWithKey, HoldsTheCurrentKeyAtTheCurrentVersion) {
  VaultFixture f;
  const std::int64_t id = f.plant(f.bob, "Theirs", test::sample_payload(), {&f.ann});
  ASSERT_TRUE(run(list_secrets(f.state())).ok());
  ASSERT_EQ(f.held_keys()[id], 1);
  // The owner rotated the key: a new key, a new box, version 2.
  SecretKey rotated = SecretKey::generate();
  // Ann is only a member here, so the rotation has to replace her sealed box. The fixture's
  // rotation helper would not do, since it writes an owner's copy under her wrap key.
  f.server.edit([&](testing::VaultState& s) {
    auto& secret = s.secrets[id];
    secret.key_version = 2;
    secret.payload = *rotated.encrypt("Theirs", test::sample_payload("rotated"));
    secret.members[f.ann.account.id].key_copy =
        *identity::seal_to(f.ann.account.identity->public_key(), rotated.key(), purpose::shared_key());
  });
  auto api = ApiClient::with_token(*ApiClient::create(f.server.base_url()), f.ann.account.token);
  ASSERT_TRUE(run(fetch_secret_with_key(f.state(), api, f.ann.account.id, id)).ok());
  // Version 1 was held from the listing; the fetch has to replace it, because the old key does not
  // open the rotated payload.
  EXPECT_EQ(f.held_keys()[id], 2);
  auto payload = run(fetch_decrypted_secret(f.state(), id));
  ASSERT_TRUE(payload.ok()) << payload.error().message;
  EXPECT_EQ(payload->password.view(), "rotated");
}

}  // namespace
}  // namespace zorvic::client
