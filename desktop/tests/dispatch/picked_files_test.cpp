// The picked-file readers: their limits (on sparse files at the edges), text
// checks, storage errors, and the name and kind the page is shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver_support.hpp"
#include "zorvic/client/records/account.hpp"
#include "zorvic/desktop/picked_files.hpp"

namespace zorvic::desktop {
namespace {

namespace fs = std::filesystem;

// A directory of its own with files written into it.
struct TempDir : test::TempDir {
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the path is returned. Binary mode and string_view keep them exact, NUL bytes
  // included.
  fs::path write(const std::string& name, std::string_view bytes) const {
    fs::path p = *this / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A file of `size` bytes that takes no room on disk (its bytes read as 0).
  fs::path sparse(const std::string& name, std::uintmax_t size) const {
    fs::path p = *this / name;
    // The empty file has to exist first, because resize_file changes a file's size but does not
    // create one.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
    return p;
  }
};

// Exactly the limit is accepted and one byte more is refused; sparse files make both sizes cheap
// to set up.
TEST(ReadImportFile, TheLimitIsInclusive) {
  EXPECT_EQ(client::ui_constants("").max_import_file_bytes, kMaxImportFileBytes);  // the page's limit too
  TempDir t;
  auto at_limit = read_import_file(t.sparse("edge.csv", kMaxImportFileBytes));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), kMaxImportFileBytes);
  // The capacity is held to an exact number, so a change in how the reader reserves its buffer
  // shows up here even when the contents stay right.
  EXPECT_EQ(at_limit->capacity(), kMaxImportFileBytes + 1);  // one allocation, never grown

  auto over = read_import_file(t.sparse("over.csv", kMaxImportFileBytes + 1));
  ASSERT_FALSE(over);
  // A file that is too large is `invalid`, not `storage`: it could be used, but its size rules it
  // out.
  EXPECT_EQ(over.error(), client::CommandError::with_code(client::ErrorCode::invalid,
                                                          "this file is too large to be a password export"));
}

// Pictures have a limit and a message of their own, so this edge is checked apart from the import
// limit.
TEST(ReadIconFile, TheLimitIsInclusive) {
  TempDir t;
  auto at_limit = read_icon_file(t.sparse("edge.png", kMaxIconFileBytes));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), kMaxIconFileBytes);

  auto over = read_icon_file(t.sparse("over.png", kMaxIconFileBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), client::CommandError::with_code(client::ErrorCode::invalid,
                                                          "That picture is too large. Choose one under 20 MB."));
}

TEST(ReadImportFile, FilesWhoseSizeIsNotKnownAreStillHeldToTheLimit) {
  // A pipe reports the size 0; what arrives is read up to the limit.
  TempDir t;
  fs::path fifo = t.path() / "stream.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Larger than the 64 KiB a Linux pipe holds by default, so the body cannot arrive in one piece
  // and the reader has to keep going until the end of the stream.
  std::string body(100000, 'a');
  // Opening a FIFO blocks until the other end is opened too, so the writer needs a process of its
  // own while this one reads.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream(fifo, std::ios::binary) << body;
    // _exit ends the child without running exit handlers or flushing the stdio buffers copied from
    // the parent. Without it the child would go on to run the rest of the test as a second
    // process.
    _exit(0);
  }
  auto read = read_import_file(fifo);
  // The wait has to come after the read: the child cannot finish until its data is taken, so
  // waiting first would hang both processes.
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->view(), body);
}

TEST(ReadImportFile, TextChecks) {
  TempDir t;
  // An empty file is a successful read of empty text, not an error.
  auto empty = read_import_file(t.write("empty.csv", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->view(), "");

  const std::string with_bom = "\xef\xbb\xbfname,url\nBank,https://b.example\n";
  auto bom = read_import_file(t.write("bom.csv", with_bom));
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->view(), with_bom);  // the mark stays

  // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a line break follows, so the text is
  // malformed and gets refused.
  auto latin1 = read_import_file(t.write("latin1.csv", "caf\xe9\n"));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), client::CommandError::with_code(client::ErrorCode::invalid,
                                                            "this file is not text, so it is not a password export"));

  // Pictures are not checked as text.
  auto png = read_icon_file(t.write("p.png", std::string("\x89PNG\r\n\x1a\n\xff", 9)));
  ASSERT_TRUE(png);
  // The nine bytes are the PNG signature and one 0xFF. The length is passed explicitly, and the
  // reader takes them although they are neither UTF-8 nor a complete picture.
  EXPECT_EQ(png->size(), 9u);
}

TEST(ReadPickedFiles, StorageErrorsNameThePathAndTheSystemsText) {
  TempDir t;
  // The file is never created, so the message has to carry the full path and the system's own text
  // for a missing file.
  const fs::path missing = t.path() / "gone.csv";
  auto import = read_import_file(missing);
  ASSERT_FALSE(import);
  EXPECT_EQ(import.error(),
            client::CommandError::with_code(client::ErrorCode::storage,
                                            "could not use " + missing.string() + ": No such file or directory"));
  auto icon = read_icon_file(missing);
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().code, client::ErrorCode::storage);

  // A directory does exist, so it must fail with a system text different from the missing file's.
  auto dir = read_import_file(t.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), client::CommandError::with_code(client::ErrorCode::storage,
                                                         "could not use " + t.path().string() + ": Is a directory"));

  // A path that is not UTF-8 is shown with replacement characters.
  const fs::path odd = t.path() / "caf\xe9.csv";
  // The file is missing as well, which brings the path into the message. The stray byte 0xE9 is
  // shown as EF BF BD, the UTF-8 form of U+FFFD.
  auto shown = read_import_file(odd);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message,
            "could not use " + t.path().string() + "/caf\xef\xbf\xbd.csv: No such file or directory");
}

TEST(PickedImportFileRecord, NameAndKind) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name is the last real component: a trailing slash or "/." is skipped, giving "dir". Where
  // the path ends in ".." or has no component to show, the whole path is used instead.
  const std::vector<Case> cases = {
      {"/home/me/passwords.csv", "passwords.csv"},
      {"/home/me/dir/", "dir"},
      {"/home/me/dir/.", "dir"},
      {"/home/me/..", "/home/me/.."},
      {"..", ".."},
      {"/", "/"},
      {".", "."},
      {"/home/me/caf\xe9.csv", "caf\xef\xbf\xbd.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(picked_file_name(c.path), c.name) << c.path;

  const std::string exported =
      "{\n  \"format\": \"zorvic-export\",\n  \"v\": 1,\n  \"salt\": \"\",\n  \"nonce\": \"\",\n  \"ciphertext\": "
      "\"\"\n}";
  // The kind comes from the contents: the same backup.json is an export here and CSV in the next
  // check, whatever its extension says.
  EXPECT_EQ(picked_import_file("/x/backup.json", exported),
            (client::PickedImportFile{"backup.json", client::ImportSource::zorvic_export}));
  EXPECT_EQ(picked_import_file("/x/backup.json", "name,url\n"),
            (client::PickedImportFile{"backup.json", client::ImportSource::csv}));
}

}  // namespace
}  // namespace zorvic::desktop
