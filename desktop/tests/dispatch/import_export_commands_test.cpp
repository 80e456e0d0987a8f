// The import and export commands through the headless driver, as the page
// calls them: the file dialogs with their filters, picking and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver_support.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/desktop/sync_operations.hpp"

namespace zorvic::desktop {
namespace {

using test::DriverFixture;

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(PickImportFile, ShowsTheOpenDialogAndClassifiesTheChosenFile) {
  DriverFixture d;
  ExportContents contents;
  write_file(d.dir / "bitwarden.csv", "name,password\nA,p\n");
  write_file(d.dir / "backup.json", *export_file::seal("a file passphrase", contents));
  write_file(d.dir / "other.json", R"({"format":"something-else","v":1})");
  write_file(d.dir / "binary.csv", std::string("pass\xFFword\n", 10));

  const std::uint32_t before = d->state().next_import_ticket.load();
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
  EXPECT_EQ(d->state().next_import_ticket.load(), before + 4);  // one ticket per chosen file

  d->dialogs().script(std::nullopt);  // cancelled: no ticket
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":null})");
  EXPECT_EQ(d->state().next_import_ticket.load(), before + 4);

  d->dialogs().script(d.dir / "missing.csv");
  const std::string missing = d.line("pick_import_file");
  EXPECT_TRUE(missing.starts_with(R"({"err":{"code":"storage","message":"could not use )" + (d.dir / "missing.csv").string() + ": "))
      << missing;

  const auto shown = d->dialogs().shown();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].kind, FileDialogRequest::Kind::open);
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Password export");
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"csv", "json"}));
  EXPECT_EQ(shown[0].title, "");
}

TEST(PickImportFile, NeedsNoSignedInAccount) {
  DriverFixture d;
  write_file(d.dir / "a.csv", "password\n");
  d->dialogs().script(d.dir / "a.csv");
  EXPECT_EQ(d.line("pick_import_file"), R"({"ok":{"file_name":"a.csv","kind":"csv"}})");
}

TEST(SaveExportFile, WritesTheTextPrivatelyWhereThePersonChose) {
  DriverFixture d;
  const auto target = d.dir / "my export.json";
  write_file(target, "an older export");
  d->dialogs().script(target);
  EXPECT_EQ(d.line("save_export_file", R"({"contents":"{\"format\":\"zorvic-export\"}"})"),
            "{\"ok\":\"" + target.string() + "\"}");
  EXPECT_EQ(read_file(target), R"({"format":"zorvic-export"})");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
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
  for (const auto& e : std::filesystem::directory_iterator(d.dir.path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

}  // namespace
}  // namespace zorvic::desktop
