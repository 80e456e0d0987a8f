// The CSV reader: the exports of the four named sources in their own column
// layouts (written here by hand), the dialect, the extra fields and the limits.
#include "zorvic/client/importing/csv.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvic::client::importing {
namespace {

ParsedImport read(std::string_view text) {
  auto r = from_csv(text);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  return r ? std::move(*r) : ParsedImport{};
}

// An accepted file gives "<read>", so a refusal that fails to happen shows up as a plain mismatch
// instead of reading an error that is not there.
std::string refusal(std::string_view text) {
  auto r = from_csv(text);
  return r ? "<read>" : r.error();
}

// Leaves out the generated id, which no case could predict.
struct Field {
  std::string label, value;
  bool operator==(const Field&) const = default;
};
// Also checks that each field is marked secret, so every case comparing fields covers that too.
// The order of the fields is kept and counts in the comparison.
std::vector<Field> fields_of(const Candidate& c) {
  std::vector<Field> out;
  for (const CustomField& f : c.payload.fields) {
    EXPECT_TRUE(f.secret) << f.label.view();
    out.push_back({std::string(f.label.view()), std::string(f.value.view())});
  }
  return out;
}
// GoogleTest finds this through the namespace of Field, so it has to stay beside the type; without
// it a mismatch would be printed as raw bytes.
void PrintTo(const Field& f, std::ostream* os) { *os << f.label << "=" << f.value; }

TEST(CsvSources, Bitwarden) {
  const std::string text =
      "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
      "Work,1,login,Mail,\"line one\nline two\",\"PIN: 1234\nRecovery: a: b\",0,https://mail.example,ann,"
      "s3cret,otpauth://totp/x?secret=ABC\n"
      ",,note,Shopping list,milk,,0,,,,\n"
      ",,card,My card,,,0,,,,\n";
  ParsedImport p = read(text);
  EXPECT_EQ(p.source, ImportSource::csv);
  ASSERT_EQ(p.candidates.size(), 1u);
  const Candidate& c = p.candidates[0];
  EXPECT_EQ(c.row, 2u);
  EXPECT_EQ(c.name.view(), "Mail");
  EXPECT_EQ(c.project->view(), "Work");
  EXPECT_EQ(c.payload.username.view(), "ann");
  EXPECT_EQ(c.payload.password.view(), "s3cret");
  EXPECT_EQ(c.payload.url.view(), "https://mail.example");
  EXPECT_EQ(c.payload.notes.view(), "line one\nline two");
  // Only the first ": " splits a line, so "Recovery" keeps "a: b" as its value. The favorite and
  // reprompt cells are filled in as well but give no field.
  EXPECT_EQ(fields_of(c),
            (std::vector<Field>{
                {"PIN", "1234"}, {"Recovery", "a: b"}, {"One-time code secret", "otpauth://totp/x?secret=ABC"}}));
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0].row, 5u);  // the quoted notes took two lines
  EXPECT_EQ(p.problems[0].reason, "it is a secure note, and zorvic imports logins");
  EXPECT_EQ(p.problems[1].row, 6u);
  EXPECT_EQ(p.problems[1].reason, "it is a card, and zorvic imports logins");
}

TEST(CsvSources, OnePassword) {
  const std::string text =
      "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\r\n"
      "Bank,https://bank.example,ann@x.org,pa\"ss,,false,false,finance,\"Call \"\"them\"\"\"\r\n"
      "Router,http://192.168.0.1,admin,admin,otpauth://totp/r,true,false,,\r\n";
  ParsedImport p = read(text);
  ASSERT_EQ(p.candidates.size(), 2u);
  EXPECT_EQ(p.candidates[0].name.view(), "Bank");
  EXPECT_EQ(p.candidates[0].payload.password.view(), "pa\"ss");  // a quote inside an unquoted field
  EXPECT_EQ(p.candidates[0].payload.notes.view(), "Call \"them\"");
  // Tags is not a column the reader has a place for, so it is kept as an extra field, while the
  // "false" cells of Favorite and Archived are dropped and the empty OTPAuth cell gives nothing.
  EXPECT_EQ(fields_of(p.candidates[0]), (std::vector<Field>{{"Tags", "finance"}}));
  EXPECT_EQ(p.candidates[1].row, 3u);
  EXPECT_EQ(fields_of(p.candidates[1]), (std::vector<Field>{{"One-time code secret", "otpauth://totp/r"}}));
  EXPECT_TRUE(p.problems.empty());
}

TEST(CsvSources, Chrome) {
  const std::string text =
      "name,url,username,password,note\n"
      "accounts.example.com,https://accounts.example.com/signin,ann,pw1,\n"
      "shop.example,https://shop.example/,,pw2,my note\n";
  ParsedImport p = read(text);
  ASSERT_EQ(p.candidates.size(), 2u);
  EXPECT_TRUE(p.candidates[0].named_after_site);
  EXPECT_EQ(p.candidates[1].payload.notes.view(), "my note");
  EXPECT_TRUE(fields_of(p.candidates[0]).empty());
}

TEST(CsvSources, ApplePasswords) {
  const std::string text =
      "Title,URL,Username,Password,Notes,OTPAuth\n"
      "forum.example (ann),https://forum.example/,ann,pw,,\n"
      "Wi-Fi,,,,,\n";
  ParsedImport p = read(text);
  ASSERT_EQ(p.candidates.size(), 1u);
  // The suffix goes because it repeats the username, and what is left is the login's own host, so
  // the title also counts as named after the site.
  EXPECT_EQ(p.candidates[0].name.view(), "forum.example");
  EXPECT_TRUE(p.candidates[0].named_after_site);
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].name, "Wi-Fi");
  EXPECT_EQ(p.problems[0].reason, kNoPasswordReason);
}

TEST(CsvReader, FindsColumnsAfterTrimmingAndLowerCasing) {
  // The byte order mark has to go before the names are matched, or the first column would not be
  // recognised as the password. "User Name" with a blank inside still finds the username.
  ParsedImport p = read("\xEF\xBB\xBF Login_Password , URL ,User Name,TITLE\nx,https://a.example,bob,T\n");
  ASSERT_EQ(p.candidates.size(), 1u);
  EXPECT_EQ(p.candidates[0].payload.password.view(), "x");
  EXPECT_EQ(p.candidates[0].payload.url.view(), "https://a.example");
  EXPECT_EQ(p.candidates[0].payload.username.view(), "bob");
  EXPECT_EQ(p.candidates[0].name.view(), "T");
}

TEST(CsvReader, LosingAliasesAndUnknownColumnsBecomeExtraFields) {
  const std::string text =
      "name,title,password,Password, Custom ,,Fav,Favorite,Archived,Reprompt,Collections\n"
      "N,T,p1,p2,c,e,1,1,1,1,x\n"
      "N2,,p1,,,,1,1,1,1,x\n";
  ParsedImport p = read(text);
  ASSERT_EQ(p.candidates.size(), 2u);
  EXPECT_EQ(p.candidates[0].name.view(), "N");
  EXPECT_EQ(p.candidates[0].payload.password.view(), "p1");
  // Where two columns mean the same thing, the loser is kept under its header as written. The cell
  // "e" has no header text to serve as a label and gives no field, and neither does Collections.
  EXPECT_EQ(fields_of(p.candidates[0]), (std::vector<Field>{{"title", "T"}, {"Password", "p2"}, {"Custom", "c"}}));
  EXPECT_TRUE(fields_of(p.candidates[1]).empty());  // blank cells give no field
}

TEST(CsvReader, ReadsTheFieldsColumnLineByLine) {
  ParsedImport p = read("password,fields\r\nx,\"Label: value: more\r\n\r\n   \nno separator:here\n : blank label\"\n");
  ASSERT_EQ(p.candidates.size(), 1u);
  // A line without ": ", or with only blanks before it, is kept whole under the label "Field" so
  // that no text is lost. Empty and blank lines are skipped.
  EXPECT_EQ(
      fields_of(p.candidates[0]),
      (std::vector<Field>{{"Label", "value: more"}, {"Field", "no separator:here"}, {"Field", " : blank label"}}));
}

TEST(CsvReader, OneTimeCodeOfBlanksGivesNoField) {
  ParsedImport p = read("password,totp\nx,   \ny, JBSW \n");
  ASSERT_EQ(p.candidates.size(), 2u);
  EXPECT_TRUE(fields_of(p.candidates[0]).empty());
  // Blanks decide only whether there is a field at all; a value that has other text keeps the
  // blanks around it.
  EXPECT_EQ(fields_of(p.candidates[1]), (std::vector<Field>{{"One-time code secret", " JBSW "}}));
}

TEST(CsvReader, TypeCellIsTrimmedAndLowerCased) {
  ParsedImport p = read("type,name,password\n  Note  ,Diary,\n");
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].reason, "it is a secure note, and zorvic imports logins");
}

TEST(CsvReader, ShortAndLongRecordsAndBlankRecords) {
  const std::string text =
      "name,username,password,url\n"
      "Short,ann,pw\n"            // url missing: empty
      "Long,bob,pw,u,extra,more\n"  // beyond the header: ignored
      ",,,\n"                     // skipped
      "   ,  \n"                  // skipped
      "\n\r\n\r"                  // empty lines: no records
      "Last,,pw,\n";
  ParsedImport p = read(text);
  ASSERT_EQ(p.candidates.size(), 3u);
  EXPECT_EQ(p.candidates[0].payload.url.view(), "");
  EXPECT_TRUE(p.candidates[1].payload.fields.empty());
  EXPECT_EQ(p.candidates[2].row, 9u);
  EXPECT_TRUE(p.problems.empty());
}

TEST(CsvReader, MalformedQuotingIsReadNotRefused) {
  ParsedImport p = read("name,password,notes\n\"Quoted\"tail,pw,\"never closed\nstill notes, here\n");
  ASSERT_EQ(p.candidates.size(), 1u);
  // Text after the closing quote is joined to the cell. The quote that is never closed takes in
  // everything up to the end of the file, commas and last line break included.
  EXPECT_EQ(p.candidates[0].name.view(), "Quotedtail");
  EXPECT_EQ(p.candidates[0].payload.notes.view(), "never closed\nstill notes, here\n");
}

TEST(CsvReader, HeaderOnly) {
  EXPECT_EQ(refusal(""), kCsvNoPasswordColumn);
  EXPECT_EQ(refusal("\xEF\xBB\xBF"), kCsvNoPasswordColumn);
  EXPECT_EQ(refusal("name,url,username\n"), kCsvNoPasswordColumn);
  EXPECT_EQ(refusal("name,url,username\nA,b,c\n"), kCsvNoPasswordColumn);
  // A password column with no records under it is a valid file with nothing in it, not a refusal.
  ParsedImport p = read("password\n");
  EXPECT_TRUE(p.candidates.empty());
  EXPECT_TRUE(p.problems.empty());
}

TEST(CsvReader, SizeLimitIsSixteenMebibytesBeforeTheByteOrderMark) {
  const std::string header = "\xEF\xBB\xBFpassword\n";
  // The three bytes of the mark count towards the size. The filler is line breaks because empty
  // lines are not records, so the limit on entries cannot interfere.
  std::string text = header + std::string(kMaxCsvBytes - header.size(), '\n');
  ASSERT_EQ(text.size(), 16777216u);
  EXPECT_TRUE(from_csv(text).ok());
  text.push_back('\n');
  EXPECT_EQ(refusal(text), "this file is over 16 MB, too large to be a password export");
}

TEST(CsvReader, RecordLimitCountsBlankRecordsButNotEmptyLines) {
  std::string text = "name,password\n";
  for (int i = 0; i < 9999; ++i) text += "n" + std::to_string(i) + ",p\n\n";
  text += ",\n";  // the 10000th record, blank
  ParsedImport p = read(text);
  EXPECT_EQ(p.candidates.size(), 9999u);
  EXPECT_EQ(p.candidates.back().row, 2u + 2 * 9998);
  EXPECT_EQ(refusal(text + ",\n"), "this file has more than 10000 entries; split it and import each part");
}

TEST(CsvReader, IllFormedBytesAreRepairedNotRefused) {
  ParsedImport p = read("name,password,note\xFF\nA\xC3,p\x80w,x\n");
  ASSERT_EQ(p.candidates.size(), 1u);
  EXPECT_EQ(p.candidates[0].name.view(), "A\xEF\xBF\xBD");
  EXPECT_EQ(p.candidates[0].payload.password.view(), "p\xEF\xBF\xBDw");
  // The header cell is repaired too, and with U+FFFD at its end it no longer matches the notes
  // column, so it becomes an extra field.
  EXPECT_EQ(fields_of(p.candidates[0]), (std::vector<Field>{{"note\xEF\xBF\xBD", "x"}}));
}

}  // namespace
}  // namespace zorvic::client::importing
