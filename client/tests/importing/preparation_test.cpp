// The preview of a read: duplicate marks against the vault and the file, the
// counts, the projects it would create and the room left; and the read of an
// import file's text (export file or CSV).
#include "zorvic/client/importing/preparation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorvic/client/importing/csv.hpp"
#include "zorvic/crypto/export_file.hpp"

namespace zorvic::client::importing {
namespace {

// Checks the path an import takes before it runs: text is read into a ParsedImport of candidates
// and problems, build_preview compares those with the vault's summaries and the existing projects,
// and import_room works out how much more the quotas allow. The small builders here supply vault
// entries, projects and parsed CSV in memory, so no session or server is involved. The later tests
// cover read_import_text, which picks between the CSV reader and the sealed export reader. The
// tests share no state, so their order does not matter.
SecretSummary summary(std::string name, std::string username, std::string url, bool owner = true,
                      bool readable = true) {
  SecretSummary s;
  s.name = std::move(name);
  s.username = SecretString(username);
  s.url = SecretString(url);
  s.is_owner = owner;
  if (!readable) s.error = "decryption failed: wrong key or tampered data";
  return s;
}

api::ProjectView project(std::string name, std::int64_t id = 1) { return api::ProjectView{id, std::move(name), 0, {}}; }

// A failed parse is reported as a test failure but still yields an empty ParsedImport, so the
// calling test goes on and its later checks fail too.
ParsedImport csv(std::string_view text) {
  auto r = from_csv(text);
  EXPECT_TRUE(r.ok());
  return r ? std::move(*r) : ParsedImport{};
}

// Keeps the order of the prepared entries, so a test can compare the marks with its CSV lines
// position by position.
std::vector<Duplicate> marks(const PreparedImport& p) {
  std::vector<Duplicate> out;
  for (const PreparedEntry& e : p.entries) out.push_back(e.duplicate);
  return out;
}

TEST(BuildPreview, MarksDuplicatesAgainstTheVaultAndEarlierEntries) {
  // The third summary carries an error, as a secret that could not be decrypted does. Its name,
  // username and URL are filled in all the same, to show that it is the error that keeps it from
  // matching.
  const std::vector<SecretSummary> vault = {
      summary("Mail", "ann", "https://mail.example"),
      summary("Shared", "bob", "https://s.example", /*owner=*/false),
      summary("Broken", "eve", "https://b.example", true, /*readable=*/false),
  };
  ParsedImport parsed =
      csv("name,username,url,password\n"
          "  MAIL ,ann,https://mail.example,p\n"    // in the vault (name case and blanks aside)
          "mail,ann,https://mail.example,p\n"       // and repeated in the file
          "Shared,bob,https://s.example,p\n"        // a shared secret counts
          "Broken,eve,https://b.example,p\n"        // one that did not open does not
          "Mail,ANN,https://mail.example,p\n"       // usernames keep their case
          "Mail,ann,HTTPS://mail.example,p\n"       // so do URLs
          "Fresh,x,,p\n"
          "fresh , x ,  ,p\n");                     // the same key once trimmed
  PreparedPreview p = build_preview(std::move(parsed), 42, vault, {}, api::Capabilities{});
  using D = Duplicate;
  // The second entry matches both the vault and the first entry. Repetition in the file wins, so
  // the entry gets one mark and is counted once.
  EXPECT_EQ(marks(p.prepared), (std::vector<D>{D::InVault, D::RepeatedInFile, D::InVault, D::New, D::New, D::New,
                                               D::New, D::RepeatedInFile}));
  ASSERT_EQ(p.preview.entries.size(), 8u);
  // The preview keeps both facts about the second entry, even though its single mark says
  // RepeatedInFile.
  EXPECT_TRUE(p.preview.entries[1].already_in_vault);
  EXPECT_TRUE(p.preview.entries[1].repeated_in_file);
  EXPECT_FALSE(p.preview.entries[3].already_in_vault);
  // Rows count the header as 1, so the first entry is row 2.
  EXPECT_EQ(p.preview.entries[0].row, 2u);
  EXPECT_EQ(p.preview.entries[0].name, "MAIL");
  EXPECT_EQ(p.preview.entries[0].username.view(), "ann");
  // The eight entries split into 4 new, 2 in the vault and 2 repeated. Importing with the existing
  // ones adds the vault matches to the new entries, 4 + 2 = 6, and still leaves the repeats out.
  EXPECT_EQ(p.preview.to_import, 4u);
  EXPECT_EQ(p.preview.to_import_with_existing, 6u);
  EXPECT_EQ(p.preview.in_vault, 2u);
  EXPECT_EQ(p.preview.repeated_in_file, 2u);
  // The ticket passed to build_preview comes back as the preview's token and is also stored with
  // the prepared entries, which ties the two halves together.
  EXPECT_EQ(p.preview.token, 42u);
  EXPECT_EQ(p.prepared.ticket, 42u);
  EXPECT_EQ(p.preview.source, ImportSource::csv);
}

TEST(BuildPreview, ListsNewProjectsOnceInTheFormMetFirst) {
  // The UTF-8 strings are split before "ber" because a hex escape takes in every hex digit that
  // follows, and "b" and "e" are hex digits.
  ParsedImport parsed =
      csv("name,password,folder\n"
          "a,p,Work\n"
          "b,p,work\n"
          "c,p,\xC3\x9C"
          "ber\n"
          "d,p,\xC3\xBC"
          "ber\n"  // only ASCII letters compare without case
          "e,p,Home\n"
          "e,p,Repeat\n"          // a repeated entry still names its project
          "f,p,\n");
  // The existing "HOME" covers the file's "Home", so that name is not listed as new. The empty
  // folder of the last entry adds no project either.
  PreparedPreview p = build_preview(std::move(parsed), 1, {}, {project("HOME")}, api::Capabilities{});
  EXPECT_EQ(p.preview.new_projects, (std::vector<std::string>{"Work",
                                                              "\xC3\x9C"
                                                              "ber",
                                                              "\xC3\xBC"
                                                              "ber",
                                                              "Repeat"}));
}

TEST(BuildPreview, CountsEntriesNamedAfterTheirSitesAndKeepsProblems) {
  ParsedImport parsed =
      csv("name,url,password\n"
          "example.com,https://www.example.com,p\n"
          "example.com,https://www.example.com,p\n"
          "Bank,https://bank.example,p\n"
          "Empty,,\n");
  PreparedPreview p = build_preview(std::move(parsed), 1, {}, {}, api::Capabilities{});
  EXPECT_EQ(p.preview.named_after_sites, 2u);  // repeats included
  ASSERT_EQ(p.preview.problems.size(), 1u);
  EXPECT_EQ(p.preview.problems[0].row, 5u);
}

TEST(ImportRoom, CountsFromTheQuotasAndOwnedSecretsOnly) {
  // Every second owned secret is made unreadable. Such a secret is ignored when looking for
  // duplicates, but it still takes up quota: 20 owned of 50 leaves 30, although ten of them do not
  // open.
  auto vault = [](std::size_t owned, std::size_t shared) {
    std::vector<SecretSummary> v;
    for (std::size_t i = 0; i < owned; ++i) v.push_back(summary("o", "", "", true, i % 2 == 0));
    for (std::size_t i = 0; i < shared; ++i) v.push_back(summary("s", "", "", false));
    return v;
  };
  auto quotas = [](std::int64_t secrets, std::int64_t projects) {
    api::Capabilities c;
    c.quotas = api::AccountQuotas{secrets, projects, 0};
    return c;
  };
  // The room is unsigned, so a quota that is negative or already exceeded has to give 0 and not
  // wrap around: 7 owned against a quota of 5 leaves 0. An empty optional means no limit, which is
  // different from 0.
  struct Case {
    api::Capabilities caps;
    std::size_t owned, shared, projects;
    std::optional<std::uint64_t> room, project_room;
  } cases[] = {
      // No quotas: no limit, however much the account holds.
      {api::Capabilities{}, 30, 5, 3, std::nullopt, std::nullopt},
      {api::Capabilities{}, 5000, 0, 250, std::nullopt, std::nullopt},
      {quotas(5000, 900), 10, 0, 0, 4990, 900},
      {quotas(-3, -1), 0, 0, 0, 0, 0},
      {quotas(50, 10), 20, 100, 4, 30, 6},
      {quotas(5, 2), 7, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    ImportRoom r = import_room(c.caps, vault(c.owned, c.shared), c.projects);
    EXPECT_EQ(r.secrets, c.room) << c.owned;
    EXPECT_EQ(r.projects, c.project_room) << c.projects;
  }
}

TEST(ReadImportText, ReadsCsvAndIgnoresAPassphrase) {
  // The password column comes first here, so columns must be found by their header and not by
  // position.
  auto parsed = read_import_text(SecretBytes::from("password,name\np,A\n"), SecretString("ignored"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->source, ImportSource::csv);
  EXPECT_EQ(parsed->candidates.size(), 1u);

  // A missing password column refuses the whole file, unlike a bad row, which becomes a problem
  // beside the entries that can be imported.
  auto refused = read_import_text(SecretBytes::from("name\nA\n"), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CommandError::with_code(ErrorCode::invalid, kCsvNoPasswordColumn));
}

TEST(ReadImportText, AJsonFileThatIsNoExportIsReadAsCsv) {
  // The text parses as JSON but its format is not the export's, so the error is the CSV reader's
  // complaint about columns.
  auto parsed = read_import_text(SecretBytes::from("{\"format\":\"other\",\"v\":1}"), std::nullopt);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, kCsvNoPasswordColumn);
}

TEST(ReadImportText, OpensAnExportFileWithItsPassphrase) {
  ExportContents contents;
  contents.exported_at = rfc3339::Instant{};
  contents.secrets.resize(1);
  contents.secrets[0].name = SecretString("Only");
  contents.secrets[0].password = SecretString("pw");
  const std::string file = *export_file::seal("file passphrase", contents);

  // No passphrase and an empty one get the same request to enter it, not the wrong-passphrase
  // error.
  for (const std::optional<SecretString>& missing : {std::optional<SecretString>(), std::optional<SecretString>("")}) {
    auto refused = read_import_text(SecretBytes::from(file), missing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error(),
        CommandError::with_code(ErrorCode::invalid, "this is a zorvic export; enter the passphrase it was saved with"));
  }
  // Differs from the right passphrase in its last letter alone.
  auto wrong = read_import_text(SecretBytes::from(file), SecretString("file passphrasf"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(),
            CommandError::with_code(ErrorCode::locked, "that is not the passphrase this export was saved with"));

  // Relies on the sealed file spelling the version with one space after the colon. If that layout
  // changes, find returns npos and replace throws, so the test cannot pass on an unmodified file.
  std::string newer = file;
  newer.replace(newer.find("\"v\": 1"), 6, "\"v\": 2");
  // The passphrase is the right one, so the refusal comes from the changed version.
  auto too_new = read_import_text(SecretBytes::from(newer), SecretString("file passphrase"));
  ASSERT_FALSE(too_new.ok());
  EXPECT_EQ(too_new.error().code, ErrorCode::crypto);

  auto opened = read_import_text(SecretBytes::from(file), SecretString("file passphrase"));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->source, ImportSource::zorvic_export);
  ASSERT_EQ(opened->candidates.size(), 1u);
  EXPECT_EQ(opened->candidates[0].name.view(), "Only");
}

// A zero byte read from either kind of file is a problem of its row, and the
// rows around it are imported.
TEST(ReadImportText, ANulCharacterInEitherKindOfFileIsAProblemOfItsRow) {
  using namespace std::string_literals;
  // The s suffix keeps the text after the zero byte; built from a plain literal, the string would
  // end at "line".
  const std::string csv = "name,password,notes\nBefore,p,\nBank,p,line\0more\nAfter,p,\n"s;
  ExportContents contents;
  contents.exported_at = rfc3339::Instant{};
  contents.secrets.resize(3);
  for (std::size_t i = 0; i < 3; ++i) contents.secrets[i].password = SecretString("pw");
  contents.secrets[0].name = SecretString("Before");
  contents.secrets[1].name = SecretString("Bank");
  ExportedField pin;
  pin.label = SecretString("PIN");
  // Split after the zero because "\034" would be read as a single octal escape. The joined value
  // is five characters long with the zero byte in the middle.
  pin.value = SecretString(
      "12\0"
      "34"s);
  contents.secrets[1].fields.push_back(pin);
  contents.secrets[2].name = SecretString("After");
  const std::string file = *export_file::seal("file passphrase", contents);

  struct Case {
    std::string text;
    std::optional<SecretString> passphrase;
    std::uint64_t row;  // the CSV's line, the export's entry
    const char* reason;
  };
  const Case cases[] = {
      {csv, std::nullopt, 3, "there is a NUL character (a zero byte) in its notes, which zorvic does not save"},
      {file, SecretString("file passphrase"), 2,
       "there is a NUL character (a zero byte) in the value of one of its extra fields, which zorvic does not save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto parsed = read_import_text(SecretBytes::from(c.text), c.passphrase);
    // The read as a whole succeeds; the bad entry moves from the candidates to the problems,
    // leaving two of three.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    ASSERT_EQ(parsed->candidates.size(), 2u);
    EXPECT_EQ(parsed->candidates[0].name.view(), "Before");
    EXPECT_EQ(parsed->candidates[1].name.view(), "After");
    ASSERT_EQ(parsed->problems.size(), 1u);
    EXPECT_EQ(parsed->problems[0].name, "Bank");
    EXPECT_EQ(parsed->problems[0].row, c.row);
    EXPECT_EQ(parsed->problems[0].reason, c.reason);
  }
}

}  // namespace
}  // namespace zorvic::client::importing
