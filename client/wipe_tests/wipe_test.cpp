// What an operation lets go of is wiped first: the import preparation and run,
// registration, log-in, unlock and the passphrase change, and the export each
// run with planted secrets watched in every block released through operator
// delete, and no released block may still hold one. The test's own inputs go
// in wiping types, and each pattern is one the test server never receives (it
// is a peer in this process, and its buffers are not the client's).
#include <gtest/gtest.h>

#include <string_view>

#include "account/account_fixture.hpp"
#include "released_blocks.hpp"
#include "vault_fixture.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/account/sign_in.hpp"
#include "zorvic/client/exporting/export_vault.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/crypto/kdf.hpp"

namespace zorvic::client {
namespace {

using testing::released_blocks::Watch;

std::string_view as_text(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

class ReleasedBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::released_blocks::available())
      GTEST_SKIP() << "a sanitizer's allocator owns operator delete in this build; the look into released blocks "
                      "runs in the plain build";
  }
};

// The name is watched only in the lower case the duplicate check makes of it:
// the name as typed is no secret (the preview shows it, the server stores it).
TEST_F(ReleasedBlocks, ImportPreparationAndRunWipeWhatTheyRead) {
  Watch watch(
      {"planted name for the wipe check", "Pw-planted-for-the-wipe-check-1", "Notes planted for the wipe check"});
  {
    test::VaultFixture f;
    f.plant(f.ann, "An Existing Secret Named At Length", test::sample_payload());
    const std::uint32_t ticket = importing::begin_import_read(f.state());
    auto parsed = importing::read_import_text(
        SecretBytes::from(std::string_view("name,username,url,password,notes\n"
                                           "Planted NAME for the Wipe Check,ann,https://w.example,"
                                           "Pw-planted-for-the-wipe-check-1,Notes planted for the wipe check\n")),
        std::nullopt);
    ASSERT_TRUE(parsed);
    auto preview = test::run(importing::prepare_import(f.state(), ticket, std::move(*parsed)));
    ASSERT_TRUE(preview) << preview.error().message;
    auto outcome = test::run(importing::run_import(f.state(), preview->token, false));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->imported, 1u);
  }
  EXPECT_EQ(watch.findings(), "");
}

// The passphrases and the keys derived from them: registration, log-in,
// unlock, the passphrase change and unlocking with the new one.
TEST_F(ReleasedBlocks, SignInUnlockAndPassphraseChangeWipeThePassphrasesAndKeys) {
  constexpr std::string_view kOld = "the planted passphrase for the wipe check";
  constexpr std::string_view kNew = "the new planted passphrase, watched as well";
  Watch watch({kOld, kNew});
  {
    test::AccountWorld w;
    for (std::string_view pass : {kOld, kNew}) {
      auto master = MasterKey::derive(pass, test::kEmail);
      ASSERT_TRUE(master);
      watch.add(as_text(master->key()));
      watch.add(as_text(kdf::self_wrap_key(*master)));
      watch.add(as_text(kdf::private_key_encryption_key(*master)));
    }
    const std::string url = w.server.base_url();
    ASSERT_TRUE(testing::run_async(register_account(w.state(), url, test::kEmail, SecretString(kOld), std::nullopt)));
    test::run_void(logout(w.state()));
    ASSERT_TRUE(testing::run_async(login(w.state(), url, test::kEmail, SecretString(kOld))));
    w.lock();
    ASSERT_TRUE(testing::run_async(unlock(w.state(), SecretString(kOld))));
    ASSERT_TRUE(testing::run_async(change_passphrase_flow(w.state(), SecretString(kOld), SecretString(kNew))));
    w.lock();
    ASSERT_TRUE(testing::run_async(unlock(w.state(), SecretString(kNew))));
  }
  EXPECT_EQ(watch.findings(), "");
}

TEST_F(ReleasedBlocks, ExportWipesThePassphrasesAndTheOpenedSecrets) {
  constexpr std::string_view kAccount = "the account passphrase of the export";
  Watch watch({kAccount, "planted export passphrase for the wipe check", "export-planted-password-for-the-check",
               "export planted notes for the wipe check"});
  {
    test::VaultFixture f;
    auto master = MasterKey::derive(kAccount, f.ann.account.email);
    ASSERT_TRUE(master);
    f.ann.self_wrap = kdf::self_wrap_key(*master);
    f.sign_in(f.ann);
    SecretPayload payload = test::sample_payload("export-planted-password-for-the-check");
    payload.notes = SecretString("export planted notes for the wipe check");
    f.plant(f.ann, "Bank", payload);
    auto exported = test::run(exporting::export_vault(
        f.state(), SecretString(kAccount), SecretString("planted export passphrase for the wipe check"), true));
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_EQ(exported->exported, 1u);
  }
  EXPECT_EQ(watch.findings(), "");
}

// The look itself: a plain string that held a watched pattern is seen when it
// is let go, a wiped one is not.
TEST_F(ReleasedBlocks, SeesAnUnwipedBlockAndNotAWipedOne) {
  Watch watch({"a pattern that only this test writes"});
  auto* unwiped = new std::string("a pattern that only this test writes, at length");
  delete unwiped;
  EXPECT_EQ(watch.count(), 1u);
  std::string wiped("a pattern that only this test writes, wiped first");
  wipe(wiped.data(), wiped.capacity());
  wiped = std::string();
  EXPECT_EQ(watch.count(), 1u);
}

}  // namespace
}  // namespace zorvic::client
