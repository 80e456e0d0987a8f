// The vault export against the in-memory vault test server: the passphrase
// rules, owned and shared secrets with their projects, secrets that will not
// open, and the file read back into another account through the import.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime_support.hpp"
#include "vault_fixture.hpp"
#include "zorvic/client/exporting/export_vault.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/crypto/kdf.hpp"

namespace zorvic::client::exporting {
namespace {

using test::run;
using test::VaultFixture;

// Exports ann's vault from a test server and opens the resulting file again, either directly with
// export_file::open or through the whole import into a second account. Each test calls
// use_passphrase before anything else, because the export compares the account passphrase with the
// key of the signed-in user. Secrets are then planted on the server, and export_now runs the
// export and returns the file's contents with the count of exported secrets and the names of those
// skipped.
constexpr const char* kAccountPassphrase = "ann's own account passphrase";
constexpr const char* kFilePassphrase = "a passphrase for the file";

// Ann's self-wrap key comes from her passphrase, as an unlock makes it.
void use_passphrase(VaultFixture& f) {
  // The email goes into the derivation along with the passphrase, so the same words give another
  // account a different key. The key has to be set before sign_in, which is handed the holder with
  // it.
  f.ann.self_wrap = kdf::self_wrap_key(*MasterKey::derive(kAccountPassphrase, f.ann.account.email));
  f.sign_in(f.ann);
}

SecretPayload plain_payload(std::string password) {
  SecretPayload p;
  p.username = "plain user";
  p.password = SecretString(password);
  return p;
}

// Both passphrases are plain strings here, so swapping them would still compile: the account's
// comes first, the file's second.
Result<ExportResult, CommandError> export_now(VaultFixture& f, std::string account, std::string file,
                                              bool include_shared) {
  return run(export_vault(f.state(), SecretString(account), SecretString(file), include_shared));
}

TEST(ExportVault, RefusesWeakOrReusedPassphrasesBeforeAnyRequest) {
  VaultFixture f;
  use_passphrase(f);
  // Eleven characters but 22 bytes, so a limit that counted bytes would let this passphrase
  // through.
  const std::string eleven_accented =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  struct Case {
    std::string account, file;
    CommandError error;
  } cases[] = {
      {kAccountPassphrase, eleven_accented,
       CommandError::with_code(ErrorCode::invalid, "use at least 12 characters for the export passphrase")},
      {kAccountPassphrase, kAccountPassphrase,
       CommandError::with_code(ErrorCode::invalid,
                               "choose a different passphrase for the file from the one for your account")},
      {"not ann's passphrase at all", kFilePassphrase,
       CommandError::with_code(ErrorCode::locked, "that is not your current passphrase")},
  };
  for (const Case& c : cases) {
    auto r = export_now(f, c.account, c.file, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error) << c.file;
  }
  // This has to come before the two exports below, which succeed and do ask for the secrets. An
  // empty list here shows that none of the refusals got that far.
  EXPECT_TRUE(f.server.requests_to("GET", "/api/secrets").empty());
  // Twelve characters are enough whatever their bytes; a change of case is another passphrase.
  EXPECT_TRUE(export_now(f, kAccountPassphrase, eleven_accented + "\xC3\xA9", true).ok());
  EXPECT_TRUE(export_now(f, kAccountPassphrase, "ANN'S OWN ACCOUNT PASSPHRASE", true).ok());
}

TEST(ExportVault, LeavesOutSharedSecretsUnlessAskedAndNamesThoseThatWillNotOpen) {
  VaultFixture f;
  use_passphrase(f);
  f.plant(f.ann, "Mine", plain_payload("one"));
  f.plant(f.bob, "Bob's", plain_payload("two"), {&f.ann});
  test::Holder stranger;  // an owner copy under a key ann does not have
  const std::int64_t broken = f.plant(stranger, "Broken", plain_payload("three"));
  // Planting made the stranger the owner. Changing only the owner id makes the server list the
  // secret as ann's while its key is still wrapped for someone else, so it counts as her own and
  // fails on opening.
  f.server.edit([&](zorvic::testing::VaultState& s) { s.secrets[broken].owner_id = f.ann.account.id; });

  auto own = export_now(f, kAccountPassphrase, kFilePassphrase, false);
  ASSERT_TRUE(own.ok()) << own.error().message;
  EXPECT_EQ(own->exported, 1u);
  // Bob's secret is not named here: leaving out shared secrets was asked for, and only those that
  // fail to open are reported.
  EXPECT_EQ(own->skipped, (std::vector<std::string>{"Broken"}));
  auto opened = export_file::open(kFilePassphrase, own->contents);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->secrets.size(), 1u);
  EXPECT_EQ(opened->secrets[0].name.view(), "Mine");

  auto all = export_now(f, kAccountPassphrase, kFilePassphrase, true);
  ASSERT_TRUE(all.ok());
  // Ann's own secret and the one Bob shared. The one that will not open is not counted and does
  // not stop the others.
  EXPECT_EQ(all->exported, 2u);
  EXPECT_EQ(all->skipped, (std::vector<std::string>{"Broken"}));
}

TEST(ExportVault, AnEmptyVaultGivesAValidFileWithNoEntries) {
  VaultFixture f;
  use_passphrase(f);
  auto r = export_now(f, kAccountPassphrase, kFilePassphrase, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exported, 0u);
  EXPECT_TRUE(r->skipped.empty());
  // Opening the file shows that it is a complete export with an empty list, which a count of 0
  // alone would not prove.
  auto opened = export_file::open(kFilePassphrase, r->contents);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->secrets.empty());
}

// What a payload holds, without the extra fields' ids (an import gives new ones).
struct Seen {
  std::string project, username, password, url, notes;
  // Label, value and secret flag of each field. A vector keeps their order, so fields that come
  // back rearranged would fail the comparison.
  std::vector<std::tuple<std::string, std::string, bool>> fields;
  bool operator==(const Seen&) const = default;
};

TEST(ExportVault, TheFileImportsIntoAnotherAccountWithEveryFieldAndProject) {
  VaultFixture f;
  use_passphrase(f);
  const std::int64_t work = f.plant_project(f.ann, "Work");
  f.plant(f.ann, "Bank", test::sample_payload("bank password"), {}, work);
  SecretPayload notes_only = plain_payload("p");
  // The blanks and the line break would reveal trimming anywhere between the export and the
  // import.
  notes_only.notes = " spaced notes\nsecond line ";
  notes_only.url = " https://spaced.example ";
  f.plant(f.ann, "Spaced", notes_only);
  const std::int64_t team = f.plant_project(f.bob, "Bob's team");
  // Ann is only a member of this secret, and the project belongs to Bob. Its name can reach the
  // file because members are allowed to see it.
  f.plant(f.bob, "From Bob", test::sample_payload("bob's password"), {&f.ann}, team, /*members_see_project=*/true);

  auto exported = export_now(f, kAccountPassphrase, kFilePassphrase, true);
  ASSERT_TRUE(exported.ok()) << exported.error().message;
  ASSERT_EQ(exported->exported, 3u);

  test::Holder carol;
  carol.account = f.server.add_user("carol@example.com");
  // From here on the client works for carol, so the export above has to be finished first; the
  // file is all that carries over.
  f.sign_in(carol);
  // The ticket is taken before the file is read and handed to prepare_import afterwards, which
  // ties the prepared import to this read.
  const std::uint32_t ticket = importing::begin_import_read(f.state());
  auto parsed = importing::read_import_text(SecretBytes::from(exported->contents), SecretString(kFilePassphrase));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  auto preview = run(importing::prepare_import(f.state(), ticket, std::move(*parsed)));
  ASSERT_TRUE(preview.ok()) << preview.error().message;
  // Carol has no projects yet, so both names from the file are new.
  EXPECT_EQ(preview->new_projects, (std::vector<std::string>{"Work", "Bob's team"}));
  auto outcome = run(importing::run_import(f.state(), preview->token, false));
  ASSERT_TRUE(outcome.ok());
  ASSERT_EQ(outcome->imported, 3u);

  auto listed = run(list_secrets(f.state()));
  ASSERT_TRUE(listed.ok());
  std::map<std::string, Seen> seen;
  for (const SecretSummary& s : *listed) {
    // Everything carol imports is her own, including the secret ann only had as a share from Bob.
    EXPECT_TRUE(s.is_owner);
    auto payload = run(fetch_decrypted_secret(f.state(), s.id));
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    Seen x{s.project ? s.project->name : "",      std::string(payload->username.view()),
           std::string(payload->password.view()), std::string(payload->url.view()),
           std::string(payload->notes.view()),    {}};
    for (const CustomField& c : payload->fields)
      x.fields.emplace_back(std::string(c.label.view()), std::string(c.value.view()), c.secret);
    // Sorting by name makes the order of the listing irrelevant. It relies on the three names
    // being different, as a repeated one would overwrite the earlier entry.
    seen[s.name] = x;
  }
  const std::vector<std::tuple<std::string, std::string, bool>> sample_fields = {{"PIN", "1234", true},
                                                                                 {"Branch", "Main street", false}};
  EXPECT_EQ(seen,
            (std::map<std::string, Seen>{
                {"Bank", {"Work", "ann", "bank password", "https://bank.example", "notes", sample_fields}},
                {"Spaced", {"", "plain user", "p", " https://spaced.example ", " spaced notes\nsecond line ", {}}},
                {"From Bob", {"Bob's team", "ann", "bob's password", "https://bank.example", "notes", sample_fields}},
            }));
}

}  // namespace
}  // namespace zorvic::client::exporting
