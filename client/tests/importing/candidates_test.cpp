// Import rows become candidates (title, payload, project, site flag) or
// problems with the reason the preview shows.
#include "zorvic/client/importing/candidates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvic::client::importing {
namespace {

// Checks how one import row becomes either a candidate ready to be saved or a problem with the
// reason the preview shows. Most cases build a row with login, whose default password keeps it
// acceptable until the case breaks something, and send it through one, which runs
// candidate_from_row into an empty ParsedImport. The expectations then read the candidates and
// problems of that result. Title cutting, site keys and site comparison are checked on their own
// first, and from_export last, where a whole list goes through with its entries numbered.
ImportRow login(std::string name, std::string password = "pw") {
  ImportRow r;
  r.name = SecretString(name);
  r.password = SecretString(password);
  return r;
}

// The row is moved in, so a case that needs its texts afterwards must copy them first. The result
// starts empty, so whatever its two lists hold comes from this row, and the number comes back as
// the row of the candidate or problem.
ParsedImport one(ImportRow row, std::uint64_t number = 1) {
  ParsedImport out;
  candidate_from_row(out, number, std::move(row));
  return out;
}

TEST(ImportTitle, TrimsCutsTheUsernameSuffixAndLimitsTheLength) {
  // The title limit counts bytes, not characters. By characters the é would be the 200th and would
  // stay; by bytes a cut at 200 would split it, so the cut steps back to 199.
  const std::string cut_inside = std::string(199, 'a') + "\xC3\xA9" + "zz";  // é spans bytes 199 and 200
  struct Case {
    std::string name, username, title;
  } cases[] = {
      {"  Mail (bob@x.org)  ", " bob@x.org ", "Mail"},
      {"Mail (Bob@x.org)", "bob@x.org", "Mail (Bob@x.org)"},  // case counts
      {"Mail(bob)", "bob", "Mail(bob)"},                       // needs the blank before "("
      {"Mail  (bob)", "bob", "Mail"},                          // the rest is trimmed
      {"Mail (bob)", "", "Mail (bob)"},
      {" \t\u3000 ", "bob", "Imported login"},
      {"", "", "Imported login"},
      {std::string(200, 'x'), "", std::string(200, 'x')},  // at the limit: kept whole
      {std::string(201, 'x'), "", std::string(200, 'x')},  // one past: cut
      {std::string(250, 'x'), "", std::string(200, 'x')},
      {cut_inside, "", std::string(199, 'a')},
      {std::string(190, 'a') + "          bb", "", std::string(190, 'a')},  // cut, then trimmed at its end
  };
  // The last case is 190 letters, ten blanks and two letters, 202 bytes. The cut at 200 leaves ten
  // blanks at the end, so a trim has to follow the cut as well. The first case shows that the
  // username is trimmed too before it is compared with the suffix.
  for (const Case& c : cases) EXPECT_EQ(import_title(c.name, c.username).view(), c.title) << c.name;
}

// A key needs a host with a dot in it, which an IPv4 address has and localhost has not. Scheme,
// port, path and letter case do not reach the key, and a host with non-ASCII letters comes out in
// its xn-- form, so both spellings of such a host give one key.
TEST(SiteOf, GivesTheDottedHostLowerCased) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"https://Login.Example.COM/path?q=1", "login.example.com"},
      {"  example.org  ", "example.org"},        // no scheme: https:// is tried
      {"example.org:8443/x", "example.org"},     // reads as a scheme first, then with https://
      {"http://example.org.", "example.org"},    // trailing dots go
      {"https://192.168.1.10/", "192.168.1.10"},
      {"https://[::1]/", std::nullopt},          // no dot
      {"intranet", std::nullopt},
      {"https://localhost:8080", std::nullopt},
      {"", std::nullopt},
      {"not a url at all", std::nullopt},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"https://Bücher.example", "xn--bcher-kva.example"},
  };
  for (const Case& c : cases) {
    // The key is copied into an optional string so that a missing key stays distinct from an empty
    // one in the comparison.
    auto key = site_of(c.text);
    EXPECT_EQ(key ? std::optional<std::string>(std::string(key->view())) : std::nullopt, c.key) << c.text;
  }
}

// One host may be a subdomain of the other only at a dot. xexample.com ends in example.com, but no
// dot stands before that ending, so it is another site whichever side it is on.
TEST(SameSite, ComparesWithoutWwwAndAcrossSubdomainsInBothDirections) {
  // The first argument is the login's own site and may be missing; the second is a plain word,
  // which has to look like a site itself before it can match.
  auto site = [](std::string s) { return std::optional<SecretString>(SecretString(s)); };
  EXPECT_TRUE(same_site(site("www.example.com"), "example.com"));
  EXPECT_TRUE(same_site(site("example.com"), "www.www.example.com"));
  EXPECT_TRUE(same_site(site("a.example.com"), "example.com"));
  EXPECT_TRUE(same_site(site("example.com"), "a.example.com"));
  EXPECT_FALSE(same_site(site("example.com"), "xexample.com"));
  EXPECT_FALSE(same_site(site("xexample.com"), "example.com"));
  EXPECT_FALSE(same_site(site("example.com"), "Example"));  // no site key at all
  EXPECT_TRUE(same_site(std::nullopt, "anything.example"));  // a login without a URL
  EXPECT_FALSE(same_site(std::nullopt, "anything"));
}

// The site may be one word of a longer title: brackets or a dash beside it do not hide it, and
// case does not count. "Example" fails for want of a dot, and "other.org" has one but names a
// different site than the URL.
TEST(CandidateFromRow, MarksTitlesThatNameTheLoginsSite) {
  struct Case {
    std::string title, url;
    bool named;
  } cases[] = {
      {"example.com", "https://www.example.com/login", true},
      {"EXAMPLE.COM", "https://www.example.com/login", true},
      {"Work (example.com)", "https://www.example.com/login", true},
      {"Mail \u2013 example.com", "https://www.example.com/login", true},
      {"Example", "https://www.example.com/login", false},
      {"other.org", "https://www.example.com/login", false},
      {"my bank.example.net", "", true},  // no URL: any dotted word counts
      {"my bank", "", false},
  };
  for (const Case& c : cases) {
    // The default password matters here: without one the row would become a problem and there
    // would be no flag to read.
    ImportRow r = login(c.title);
    r.url = SecretString(c.url);
    ParsedImport out = one(std::move(r));
    ASSERT_EQ(out.candidates.size(), 1u) << c.title;
    EXPECT_EQ(out.candidates[0].named_after_site, c.named) << c.title << " / " << c.url;
  }
}

TEST(CandidateFromRow, KeepsThePayloadAsReadAndTrimsOnlyTitleLabelsAndProject) {
  ImportRow r = login("  Bank  ", " ");  // a password of one blank is a password
  r.username = SecretString(" ann ");
  r.url = SecretString(" https://bank.example ");
  r.notes = SecretString("\n first line \n");
  // The folder has 106 characters and is held to 100, so nothing of "xyz" is left; once the blanks
  // at its ends are gone too, 98 letters remain.
  r.folder = SecretString("  " + std::string(98, 'p') + "   xyz");
  r.fields.push_back(RawField{SecretString("  PIN "), SecretString(" 1234 "), true});
  // An empty value is no fault; only the label of an extra field is required.
  r.fields.push_back(RawField{SecretString("PIN"), SecretString(""), false});
  ParsedImport out = one(std::move(r), 7);
  ASSERT_EQ(out.candidates.size(), 1u);
  const Candidate& c = out.candidates[0];
  EXPECT_EQ(c.row, 7u);
  EXPECT_EQ(c.name.view(), "Bank");
  EXPECT_EQ(c.payload.password.view(), " ");
  EXPECT_EQ(c.payload.username.view(), " ann ");
  EXPECT_EQ(c.payload.url.view(), " https://bank.example ");
  EXPECT_EQ(c.payload.notes.view(), "\n first line \n");
  ASSERT_TRUE(c.project);
  EXPECT_EQ(c.project->view(), std::string(98, 'p'));  // 100 characters, then trimmed
  ASSERT_EQ(c.payload.fields.size(), 2u);
  EXPECT_EQ(c.payload.fields[0].label.view(), "PIN");
  EXPECT_EQ(c.payload.fields[0].value.view(), " 1234 ");
  EXPECT_TRUE(c.payload.fields[0].secret);
  EXPECT_EQ(c.payload.fields[1].label.view(), "PIN");  // same labels are both kept
  EXPECT_FALSE(c.payload.fields[1].secret);
  // Each id is 16 lower-case hexadecimal digits. The import makes the ids itself, as a RawField is
  // built here from a label, a value and a flag alone.
  for (const CustomField& f : c.payload.fields) {
    EXPECT_EQ(f.id.size(), 16u);
    EXPECT_EQ(f.id.view().find_first_not_of("0123456789abcdef"), std::string_view::npos);
  }
  // Both fields are labelled "PIN", so a label cannot identify a field and the ids have to differ.
  EXPECT_NE(c.payload.fields[0].id.view(), c.payload.fields[1].id.view());
  EXPECT_TRUE(out.problems.empty());
}

// The blanks are trimmed away, and an empty remainder means no project at all rather than a
// project with an empty name.
TEST(CandidateFromRow, AFolderOfBlanksGivesNoProject) {
  ImportRow r = login("a");
  r.folder = SecretString(" \t ");
  EXPECT_FALSE(one(std::move(r)).candidates.at(0).project);
}

// The order of the checks is part of what is tested: a row gets one problem with one reason, even
// where several would fit.
TEST(CandidateFromRow, RefusesRowsWithTheReasonOfTheirFirstFault) {
  const std::string over_text(4097, 'x');
  // Exactly at the limit for a single text, so the notes pass their own check and only the total
  // size can refuse the row.
  const std::string many_notes(4096, 'n');
  // Takes the row by value, changes it and hands it back, so that a whole row can be written
  // inside a case's initialiser.
  auto with = [](ImportRow r, auto change) {
    change(r);
    return r;
  };
  struct Case {
    ImportRow row;
    std::string reason;
  };
  std::vector<Case> cases;
  // This row has no password either, yet the reason speaks of its kind, so the kind is checked
  // before the password. The card and identity rows below show the same.
  cases.push_back({with(login("a", ""), [](ImportRow& r) { r.kind = SecretString("note"); }),
                   "it is a secure note, and zorvic imports logins"});
  cases.push_back({with(login("a", ""), [](ImportRow& r) { r.kind = SecretString("card"); }),
                   "it is a card, and zorvic imports logins"});
  cases.push_back({with(login("a", ""), [](ImportRow& r) { r.kind = SecretString("identity"); }),
                   "it is an identity, and zorvic imports logins"});
  // The kind "login" is let through, and the row then fails on its missing password, just as the
  // next row does with no kind set.
  cases.push_back({with(login("a", ""), [](ImportRow& r) { r.kind = SecretString("login"); }), kNoPasswordReason});
  cases.push_back({login("a", ""), kNoPasswordReason});
  cases.push_back({with(login("a"),
                        [](ImportRow& r) {
                          // The label is trimmed before it is checked, so a single blank counts as
                          // no label.
                          r.fields.push_back(RawField{SecretString(" "), SecretString(""), true});
                        }),
                   "every extra field needs a label"});
  cases.push_back({with(login("a"),
                        [](ImportRow& r) {
                          r.fields.push_back(RawField{SecretString(std::string(101, 'l')), SecretString("v"), true});
                        }),
                   "a field label is longer than 100 characters"});
  cases.push_back(
      {with(login("a"), [&](ImportRow& r) { r.url = SecretString(over_text); }), "url is longer than 4096 bytes"});
  cases.push_back({with(login("a"),
                        [](ImportRow& r) {
                          for (int i = 0; i < 21; ++i)
                            r.fields.push_back(RawField{SecretString("f"), SecretString("v"), true});
                        }),
                   "a secret may have at most 20 extra fields"});
  cases.push_back(
      {with(login("a"),
            [](ImportRow& r) {
              // The message quotes the trimmed label, "Code", and not the text as it was read.
              r.fields.push_back(RawField{SecretString(" Code "), SecretString(std::string(4097, 'v')), true});
            }),
       "the value of \"Code\" is longer than 4096 characters"});
  cases.push_back({with(login("a"),
                        [&](ImportRow& r) {
                          // The notes and eleven values of 4096 bytes make 12 * 4096 = 49152,
                          // which is already the whole limit. The password, the labels and the
                          // rest of the payload push it over, although no single text is too long.
                          r.notes = SecretString(many_notes);
                          for (int i = 0; i < 11; ++i)
                            r.fields.push_back(RawField{SecretString("f"), SecretString(std::string(4096, 'v')), true});
                        }),
                   "<size>"});
  for (Case& c : cases) {
    // Copied now because the next line moves the row away.
    const std::string name(c.row.name.view());
    ParsedImport out = one(std::move(c.row));
    ASSERT_EQ(out.problems.size(), 1u) << c.reason;
    EXPECT_TRUE(out.candidates.empty());
    EXPECT_EQ(out.problems[0].row, 1u);
    EXPECT_EQ(out.problems[0].name, name);
    // The message contains the exact byte count, which depends on how the payload is encoded, so
    // only the text around the number is compared.
    if (c.reason == "<size>") {
      EXPECT_TRUE(out.problems[0].reason.starts_with("this secret's details come to "));
      EXPECT_TRUE(out.problems[0].reason.ends_with(
          " bytes, over the 49152 byte limit; shorten the notes or remove an extra field"));
    } else {
      EXPECT_EQ(out.problems[0].reason, c.reason);
    }
  }
}

// The limits the refusals above pass by one, met exactly: the row is kept.
TEST(CandidateFromRow, ARowAtEveryLimitIsKept) {
  ImportRow row = login("a");
  row.url = SecretString("https://x.example/" + std::string(4096 - 18, 'p'));
  row.notes = SecretString(std::string(4096, 'n'));
  row.fields.push_back(RawField{SecretString(std::string(100, 'l')), SecretString(std::string(4096, 'v')), true});
  // Starts at 1 because the long field above is already the first of the 20.
  for (int i = 1; i < 20; ++i) row.fields.push_back(RawField{SecretString("f"), SecretString("v"), true});
  ParsedImport out = one(std::move(row));
  EXPECT_TRUE(out.problems.empty()) << (out.problems.empty() ? "" : out.problems[0].reason);
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(out.candidates[0].payload.fields.size(), 20u);
  EXPECT_EQ(out.candidates[0].payload.url.size(), 4096u);
}

TEST(CandidateFromRow, RefusesANulCharacterWhereverItWouldBeSaved) {
  // The length is given because a string built from the literal alone would end at the zero byte
  // and hold just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    // A plain function pointer, which a lambda converts to only if it captures nothing; that is
    // why the text is passed in as an argument.
    void (*put)(ImportRow&, const std::string&);
    const char* where;
  };
  const Case cases[] = {
      {[](ImportRow& r, const std::string& t) { r.name = SecretString(t); }, "its name"},
      {[](ImportRow& r, const std::string& t) { r.folder = SecretString(t); }, "its folder"},
      {[](ImportRow& r, const std::string& t) { r.username = SecretString(t); }, "its username"},
      {[](ImportRow& r, const std::string& t) { r.password = SecretString(t); }, "its password"},
      {[](ImportRow& r, const std::string& t) { r.url = SecretString(t); }, "its URL"},
      {[](ImportRow& r, const std::string& t) { r.notes = SecretString(t); }, "its notes"},
      {[](ImportRow& r, const std::string& t) {
         // The other half of the field is well formed, here and in the next case, so the reason
         // can only point at the half holding the zero byte.
         r.fields.push_back(RawField{SecretString(t), SecretString("v"), true});
       },
       "the label of one of its extra fields"},
      {[](ImportRow& r, const std::string& t) {
         r.fields.push_back(RawField{SecretString("L"), SecretString(t), false});
       },
       "the value of one of its extra fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ImportRow r = login("Bank");
    c.put(r, nul);
    ParsedImport out = one(std::move(r), 4);
    EXPECT_TRUE(out.candidates.empty());
    ASSERT_EQ(out.problems.size(), 1u);
    EXPECT_EQ(out.problems[0].row, 4u);
    EXPECT_EQ(out.problems[0].reason,
              std::string("there is a NUL character (a zero byte) in ") + c.where + ", which zorvic does not save");
    // The preview names the row without the zero byte.
    EXPECT_EQ(out.problems[0].name, std::string(c.where) == "its name" ? "a\uFFFDb" : "Bank");
  }
}

// The row is refused for its missing password, but its name still goes through the title rules, so
// the preview has something to show for a blank name.
TEST(CandidateFromRow, AProblemStillGetsItsTitle) {
  ParsedImport out = one(login("   ", ""));
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_EQ(out.problems[0].name, "Imported login");
}

// Bytes that are not valid UTF-8 do not refuse the row, unlike a NUL character. They are replaced
// by U+FFFD, written EF BF BD in the expectations, and this holds for the password as well.
TEST(CandidateFromRow, RepairsIllFormedTextBeforeSealing) {
  ImportRow r = login("Caf\xE9", "p\xFFw");
  r.username = SecretString("a\xC3");
  // ED A0 80 would encode a surrogate, which UTF-8 forbids. A0 cannot follow ED, so each of the
  // three bytes is a fault of its own and three replacements come out.
  r.fields.push_back(RawField{SecretString("L\x80"), SecretString("v\xED\xA0\x80"), true});
  // F0 9F is a correct start of a four-byte character that breaks off, so the two bytes together
  // give one replacement.
  r.folder = SecretString("\xF0\x9F");
  ParsedImport out = one(std::move(r));
  ASSERT_EQ(out.candidates.size(), 1u);
  const Candidate& c = out.candidates[0];
  EXPECT_EQ(c.name.view(), "Caf\xEF\xBF\xBD");
  EXPECT_EQ(c.payload.password.view(), "p\xEF\xBF\xBDw");
  EXPECT_EQ(c.payload.username.view(), "a\xEF\xBF\xBD");
  EXPECT_EQ(c.payload.fields[0].label.view(), "L\xEF\xBF\xBD");
  EXPECT_EQ(c.payload.fields[0].value.view(), "v\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(c.project->view(), "\xEF\xBF\xBD");
}

// A refused entry still uses up its number: the second becomes a problem with row 2, and the third
// keeps row 3 although it is only the second candidate.
TEST(FromExport, NumbersEntriesFromOneAndMovesTheirTexts) {
  ExportedSecrets secrets(3);
  secrets[0].name = SecretString("First");
  secrets[0].password = SecretString("one");
  secrets[0].project = SecretString(" Work ");
  ExportedField hint;
  hint.label = SecretString("Hint");
  hint.value = SecretString("blue");
  secrets[0].fields.push_back(hint);
  secrets[1].name = SecretString("Second");  // no password
  secrets[2].name = SecretString("Third");
  secrets[2].password = SecretString("three");
  ParsedImport out = from_export(std::move(secrets));
  EXPECT_EQ(out.source, ImportSource::zorvic_export);
  ASSERT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(out.candidates[0].row, 1u);
  EXPECT_EQ(out.candidates[0].project->view(), "Work");
  EXPECT_EQ(out.candidates[0].payload.fields.at(0).value.view(), "blue");
  // The flag was never set on the exported field, and it arrives as not secret. The import does
  // not turn it on.
  EXPECT_FALSE(out.candidates[0].payload.fields.at(0).secret);
  EXPECT_EQ(out.candidates[1].row, 3u);
  EXPECT_FALSE(out.candidates[1].project);
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_EQ(out.problems[0].row, 2u);
  EXPECT_EQ(out.problems[0].name, "Second");
  EXPECT_EQ(out.problems[0].reason, kNoPasswordReason);
}

// The error's own message carries a prefix that would only be noise in the preview. An error of
// another kind keeps its full message.
TEST(ReasonText, DropsThePrefixOfInvalidInputOnly) {
  EXPECT_EQ(reason_text(CryptoError::invalid_input("name must not be empty")), "name must not be empty");
  EXPECT_EQ(reason_text(CryptoError::decrypt()), CryptoError::decrypt().message());
}

}  // namespace
}  // namespace zorvic::client::importing
