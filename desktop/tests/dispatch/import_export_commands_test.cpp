// The import and export commands through the headless driver, as the page
// calls them: the file dialogs with their filters, picking and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver_support.hpp"
#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/testing/vault_server.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/desktop/sync_operations.hpp"

namespace zorvic::desktop {
namespace {

using test::DriverFixture;

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next line runs. Binary mode writes them unchanged, and an existing file is replaced.
void write_file(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  // Copies the stream's whole buffer, so spaces and line breaks survive, which reading with >>
  // would not allow.
  s << f.rdbuf();
  return s.str();
}

TEST(PickImportFile, ShowsTheOpenDialogAndClassifiesTheChosenFile) {
  DriverFixture d;
  ExportContents contents;
  write_file(d.dir / "bitwarden.csv", "name,password\nA,p\n");
  write_file(d.dir / "backup.json", *export_file::seal("a file passphrase", contents));
  // JSON by its extension, but with a format name that is not the export's own. It comes back as
  // "csv" below, so the kind follows from the contents and not from the file name.
  write_file(d.dir / "other.json", R"({"format":"something-else","v":1})");
  // The byte 0xFF never occurs in UTF-8, so this cannot be read as text. The length 10 counts that
  // byte and the final line break.
  write_file(d.dir / "binary.csv", std::string("pass\xFFword\n", 10));

  // Tickets are compared with this starting value, so the test does not depend on where the
  // counter begins.
  const std::uint32_t before = d->state().next_import_ticket.load();
  // The scripted path is what the next dialog answers, so it has to be set before the command that
  // opens it.
  d->dialogs().script(d.dir / "bitwarden.csv");
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"bitwarden.csv","kind":"csv"}})");
  d->dialogs().script(d.dir / "backup.json");
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"backup.json","kind":"zorvic_export"}})");
  d->dialogs().script(d.dir / "other.json");
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"other.json","kind":"csv"}})");
  d->dialogs().script(d.dir / "binary.csv");
  EXPECT_EQ(d.line("pick_import_file"),
            R"({"err":{"code":"invalid","message":"this file is not text, so it is not a password export",)"
            R"("quotes_server":false}})");
  // The four include binary.csv: choosing a file takes a ticket even when its contents are then
  // refused.
  EXPECT_EQ(d->state().next_import_ticket.load(), before + 4);  // one ticket per chosen file

  d->dialogs().script(std::nullopt);  // cancelled: no ticket
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":null})");
  EXPECT_EQ(d->state().next_import_ticket.load(), before + 4);

  // A path that does not exist gives a storage error. Only the start of the message is compared,
  // since what follows the path is the system's own wording.
  d->dialogs().script(d.dir / "missing.csv");
  const std::string missing = d.line("pick_import_file");
  EXPECT_TRUE(missing.starts_with(R"({"err":{"code":"storage","message":"could not use )" +
                                  (d.dir / "missing.csv").string() + ": "))
      << missing;

  const auto shown = d->dialogs().shown();
  // Six dialogs: four readable choices, the cancel and the missing file. The request is the same
  // each time, so the first stands for all in the checks below.
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].kind, FileDialogRequest::Kind::open);
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Password export");
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"csv", "json"}));
  EXPECT_EQ(shown[0].title, "");
}

TEST(PickImportFile, NeedsNoSignedInAccount) {
  // The fixture starts a driver without installing a session, so a successful pick shows that no
  // account is looked for at this stage.
  DriverFixture d;
  write_file(d.dir / "a.csv", "password\n");
  d->dialogs().script(d.dir / "a.csv");
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"a.csv","kind":"csv"}})");
}

TEST(SaveExportFile, WritesTheTextPrivatelyWhereThePersonChose) {
  DriverFixture d;
  const auto target = d.dir / "my export.json";
  // Puts an older file in place first, so the save has to replace both its text and its
  // permissions.
  write_file(target, "an older export");
  d->dialogs().script(target);
  // The contents are JSON text carried inside a JSON string, hence the escaped quotes; the file
  // must receive the text with the escapes undone.
  EXPECT_EQ(d.line("save_export_file", R"({"contents":"{\"format\":\"zorvic-export\"}"})"),
            "{\"ok\":\"" + target.string() + "\"}");
  EXPECT_EQ(read_file(target), R"({"format":"zorvic-export"})");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto shown = d->dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, FileDialogRequest::Kind::save);
  EXPECT_EQ(shown[0].default_name, export_file_name());
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "zorvic export");
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"json"}));
}

TEST(SaveExportFile, ACancelWritesNothingAndAFailedSaveLeavesWhatWasThere) {
  DriverFixture d;
  // Cancelling is not an error: the answer is null, where a completed save answers the path.
  d->dialogs().script(std::nullopt);
  EXPECT_EQ(d.line("save_export_file", R"({"contents":"x"})"), R"({"ok":null})");

  // A directory where the file would go: the replace fails and the
  // directory, with what it holds, stays.
  const auto taken = d.dir / "taken.json";
  std::filesystem::create_directory(taken);
  write_file(taken / "inside", "kept");
  d->dialogs().script(taken);
  const std::string failed = d.line("save_export_file", R"({"contents":"new text"})");
  EXPECT_TRUE(failed.starts_with(R"({"err":{"code":"storage","message":"could not use )" + taken.string() + ": "))
      << failed;
  EXPECT_EQ(read_file(taken / "inside"), "kept");
  // A failed replace must not leave its temporary file behind. This looks at the names directly in
  // the folder, where the target would have been.
  for (const auto& e : std::filesystem::directory_iterator(d.dir.path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// A driver whose client signs in to the in-memory vault server as a seeded
// account, with that account's identity and a self-wrap key of its own.
struct ServerDriver {
  // Declared first because the account below is made on it and the driver needs its address.
  // Destruction runs in reverse, so the driver stops before its data directory and the server go.
  zorvic::testing::VaultServer server;
  test::TempDir dir;
  std::unique_ptr<zorvic::testing::CommandDriver> driver;
  zorvic::testing::SeededAccount ann = server.add_user("ann@example.com");

  // `passphrase`: the account's passphrase, from which the session's self-wrap
  // key comes (as an unlock makes it); none: a random key.
  explicit ServerDriver(std::optional<std::string> passphrase = std::nullopt) {
    // Failures here throw, because the fatal test assertions return from the function and cannot
    // be used in a constructor; the test then fails with the message.
    zorvic::testing::DriverConfig config;
    config.data_dir = dir / "data";
    config.default_server = server.base_url();
    config.earlier_default_server = test::kEarlierServer;
    config.answer_timeout = std::chrono::seconds(30);
    auto started = zorvic::testing::CommandDriver::start(config);
    if (!started) throw std::runtime_error(started.error());
    driver = std::move(*started);
    auto api = client::ApiClient::create(server.base_url());
    client::AccountFacts facts;
    facts.email = ann.email;
    facts.user_id = ann.id;
    // The identity is the one the server holds for ann. The key depends on the argument: a
    // passphrase is derived together with the email and turned into the self-wrap key, so commands
    // that ask for that passphrase can match it; without one, a random key serves tests that never
    // ask.
    auto installed = client::install_session(
        driver->state(), client::ApiClient::with_token(*api, ann.token), std::move(facts), *ann.identity,
        passphrase ? kdf::self_wrap_key(*MasterKey::derive(*passphrase, ann.email)) : SecretKey::generate().key());
    if (!installed) throw std::runtime_error(installed.error().message);
  }
  std::string line(std::string_view name, std::string_view args = "{}") { return driver->call(name, args).line(); }
  std::size_t secrets_on_server() {
    std::size_t n = 0;
    // The state is visible only inside the callback, so the count is copied out to a local.
    server.inspect([&](const zorvic::testing::VaultState& s) { n = s.secrets.size(); });
    return n;
  }
};

// The answer when no file is held: before the first pick, after a finished run and after a cancel.
const std::string kChooseFirst =
    R"({"err":{"code":"invalid","message":"choose a file to import first","quotes_server":false}})";

TEST(ImportCommands, PickPrepareAndRunACsvFile) {
  ServerDriver d;
  // Two entries, the second without an address, to show that an empty column is no problem for the
  // import.
  write_file(d.dir / "chrome.csv", "name,url,username,password\nBank,https://bank.example,ann,pw1\nMail,,ann,pw2\n");
  EXPECT_EQ(d.line("prepare_picked_import", R"({"passphrase":null})"), kChooseFirst);
  d.driver->dialogs().script(d.dir / "chrome.csv");
  ASSERT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"chrome.csv","kind":"csv"}})");

  const std::string preview = d.line("prepare_picked_import", R"({"passphrase":"ignored for csv"})");
  // The counter holds the next ticket to give out, so the latest one is the value minus 1. This
  // must be read before anything else takes a ticket.
  const std::uint32_t token = d.driver->state().next_import_ticket.load() - 1;
  // The header is row 1 of the file, so the entries are rows 2 and 3. The vault is empty and the
  // names differ, so neither is marked as known or repeated, and both import totals are 2 with or
  // without existing entries.
  EXPECT_EQ(
      preview,
      R"({"ok":{"source":"csv","entries":[)"
      R"({"row":2,"name":"Bank","username":"ann","url":"https://bank.example","project":null,"extra_fields":0,)"
      R"("already_in_vault":false,"repeated_in_file":false},)"
      R"({"row":3,"name":"Mail","username":"ann","url":"","project":null,"extra_fields":0,)"
      R"("already_in_vault":false,"repeated_in_file":false}],)"
      R"("problems":[],"new_projects":[],"room":null,"project_room":null,"token":)" +
          std::to_string(token) +
          R"(,"named_after_sites":0,"to_import":2,"to_import_with_existing":2,"in_vault":0,"repeated_in_file":0}})");

  // A prepared import is not yet a running one, so there is no progress to report.
  EXPECT_EQ(d.line("import_progress"), R"({"ok":null})");
  // Nothing in the file was already in the vault, so leaving existing entries out skips none: 2
  // imported, 0 skipped. The server's own count below confirms that they arrived.
  EXPECT_EQ(d.line("run_import", R"({"token":)" + std::to_string(token) + R"(,"includeExisting":false})"),
            R"({"ok":{"imported":2,"skipped_existing":0,"not_imported":0,"stopped":null}})");
  EXPECT_EQ(d.secrets_on_server(), 2u);
  // The run let go of the picked file.
  EXPECT_EQ(d.line("prepare_picked_import", R"({"passphrase":null})"), kChooseFirst);
}

TEST(ImportCommands, AnExportFileNeedsItsPassphrase) {
  ServerDriver d;
  ExportContents contents;
  // Makes one blank secret and fills in only what the preview needs: a name to look for and a
  // password.
  contents.secrets.resize(1);
  contents.secrets[0].name = SecretString("From the file");
  contents.secrets[0].password = SecretString("pw");
  write_file(d.dir / "backup.json", *export_file::seal("the file's passphrase", contents));
  d.driver->dialogs().script(d.dir / "backup.json");
  ASSERT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"backup.json","kind":"zorvic_export"}})");
  // A null and an empty passphrase are treated alike: the person is asked for one, not told that
  // it is wrong.
  for (const char* args : {R"({"passphrase":null})", R"({"passphrase":""})"})
    EXPECT_EQ(d.line("prepare_picked_import", args),
              R"({"err":{"code":"invalid","message":"this is a zorvic export; enter the passphrase it was saved with",)"
              R"("quotes_server":false}})");
  // Only the last letter's case differs, so the comparison is exact. The code is "locked", not the
  // "vault_locked" used for a locked vault.
  EXPECT_EQ(d.line("prepare_picked_import", R"({"passphrase":"the file's passphrasE"})"),
            R"({"err":{"code":"locked","message":"that is not the passphrase this export was saved with",)"
            R"("quotes_server":false}})");
  // The file stays picked after a wrong passphrase, so the person can try again.
  const std::string preview = d.line("prepare_picked_import", R"({"passphrase":"the file's passphrase"})");
  EXPECT_NE(preview.find(R"("source":"zorvic_export")"), std::string::npos) << preview;
  EXPECT_NE(preview.find(R"("name":"From the file")"), std::string::npos) << preview;

  // Leaving the screen drops the prepared entries and lets go of the file.
  const std::uint32_t token = d.driver->state().next_import_ticket.load() - 1;
  // The cancel names the token of the latest preparation. That same token is refused by the run
  // below, so a cancelled preparation cannot be started later.
  EXPECT_EQ(d.line("cancel_import", R"({"token":)" + std::to_string(token) + "}"), R"({"ok":null})");
  EXPECT_EQ(d.line("run_import", R"({"token":)" + std::to_string(token) + R"(,"includeExisting":true})"),
            R"({"err":{"code":"invalid","message":"there is nothing waiting to be imported; choose the file again",)"
            R"("quotes_server":false}})");
  // The passphrase is right, so this answer can only mean that the file itself is no longer held.
  EXPECT_EQ(d.line("prepare_picked_import", R"({"passphrase":"the file's passphrase"})"), kChooseFirst);
}

TEST(ImportCommands, WithTheVaultLockedAPreparationStillChecksThePassphraseFirst) {
  ServerDriver d;
  ExportContents contents;
  // An export with no secrets is still sealed, which is enough here, as the test is only about the
  // order of the checks.
  write_file(d.dir / "backup.json", *export_file::seal("the file's passphrase", contents));
  d.driver->dialogs().script(d.dir / "backup.json");
  ASSERT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"backup.json","kind":"zorvic_export"}})");
  // Locks after the pick, and the picked file survives it: the next two calls still find it.
  ASSERT_EQ(d.line("lock"), R"({"ok":null})");
  // The two answers together show the order. A wrong passphrase gives "locked" and the right one
  // "vault_locked"; if the vault were looked at first, both calls would give "vault_locked".
  EXPECT_EQ(d.line("prepare_picked_import", R"({"passphrase":"wrong passphrase"})"),
            R"({"err":{"code":"locked","message":"that is not the passphrase this export was saved with",)"
            R"("quotes_server":false}})");
  EXPECT_EQ(d.line("prepare_picked_import", R"({"passphrase":"the file's passphrase"})"),
            R"({"err":{"code":"vault_locked","message":"the vault is locked; enter your passphrase to open it",)"
            R"("quotes_server":false}})");
}

TEST(ExportCommands, ExportSaveAndReadTheFileBack) {
  // The session's key must come from this passphrase, because export_vault below is given the same
  // one as the account's.
  ServerDriver d("ann's account passphrase");
  // A secret of ann's, planted through the import of a CSV file.
  write_file(d.dir / "one.csv", "name,username,password\nBank,ann,pw\n");
  d.driver->dialogs().script(d.dir / "one.csv");
  ASSERT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"one.csv","kind":"csv"}})");
  ASSERT_NE(d.line("prepare_picked_import", R"({"passphrase":null})").find(R"("to_import":1)"), std::string::npos);
  const std::uint32_t token = d.driver->state().next_import_ticket.load() - 1;
  ASSERT_EQ(d.line("run_import", R"({"token":)" + std::to_string(token) + R"(,"includeExisting":false})"),
            R"({"ok":{"imported":1,"skipped_existing":0,"not_imported":0,"stopped":null}})");

  // The account passphrase is right and only the new one is at fault: "short" has 5 characters,
  // below the 12 required.
  EXPECT_EQ(d.line("export_vault", R"({"accountPassphrase":"ann's account passphrase",)"
                                   R"("exportPassphrase":"short","includeShared":true})"),
            R"({"err":{"code":"invalid","message":"use at least 12 characters for the export passphrase",)"
            R"("quotes_server":false}})");
  // Uses call and not line, because the payload has to be decoded to get at the sealed contents.
  // The secret is ann's own, so it is exported even with shared ones left out.
  auto answer =
      d.driver->call("export_vault", R"({"accountPassphrase":"ann's account passphrase",)"
                                     R"("exportPassphrase":"the file's own passphrase","includeShared":false})");
  ASSERT_EQ(answer.kind, zorvic::testing::DriverAnswer::Kind::ok) << answer.line();
  auto result = json::decode<client::ExportResult>(answer.payload);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->exported, 1u);
  EXPECT_TRUE(result->skipped.empty());

  const auto target = d.dir / "zorvic-export.json";
  d.driver->dialogs().script(target);
  // The contents are JSON text themselves, so they are encoded once more as a JSON string; pasted
  // in raw, their quotes would break the request.
  std::string args = R"({"contents":)" + json::to_string(result->contents) + "}";
  EXPECT_EQ(d.line("save_export_file", args), "{\"ok\":" + json::to_string(target.string()) + "}");
  // The saved file must equal the export exactly, or it could not be opened again.
  EXPECT_EQ(read_file(target), result->contents);

  // The same path now answers the open dialog, so the file just written goes back in through the
  // import, with its own passphrase and not the account's.
  d.driver->dialogs().script(target);
  ASSERT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"zorvic-export.json","kind":"zorvic_export"}})");
  const std::string preview = d.line("prepare_picked_import", R"({"passphrase":"the file's own passphrase"})");
  EXPECT_NE(preview.find(R"("source":"zorvic_export")"), std::string::npos) << preview;
  // The exported secret never left the vault, so reading it back finds its one entry already
  // there.
  EXPECT_NE(preview.find(R"("in_vault":1)"), std::string::npos) << preview;
}

}  // namespace
}  // namespace zorvic::desktop
