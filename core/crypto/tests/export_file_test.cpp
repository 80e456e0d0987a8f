// The export file. Each seal or open derives one Argon2id key (64 MiB, about a
// quarter of a second), so the tests that need keys group their work.
#include "zorvic/crypto/export_file.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fixtures.hpp"
#include "node.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic {
namespace {

using test::bytes;
using testing_node::hex;

// Dereferences the parse result unchecked, so the text must be a valid time.
rfc3339::Instant at(std::string_view text) { return *rfc3339::parse(text); }

// Without a project the member stays unset, which is written as null and is not the same as an
// empty project.
ExportedSecret entry(std::string_view name, std::optional<std::string_view> project, std::string_view notes) {
  ExportedSecret s;
  s.name = name;
  if (project) s.project = SecretString(*project);
  s.username = "alice";
  s.password = "pa55";
  s.url = "https://example.com";
  s.notes = notes;
  return s;
}

// Holds what the writer must treat with care: a half second, a line break, a quote, a control
// character, letters outside ASCII and a missing project. Any change here needs the same change in
// kSamplePlaintext, which is compared byte for byte.
ExportContents sample() {
  ExportContents c;
  c.exported_at = at("2024-05-01T12:00:00.5Z");
  c.secrets.push_back(entry("Bank", "Work", "line\nbreak"));
  ExportedField f;
  f.label = "PIN";
  f.value = "1\"2";
  f.secret = true;
  c.secrets.back().fields.push_back(f);
  c.secrets.push_back(entry("Caf\u00e9 \u2615", std::nullopt, "\x01"));
  return c;
}

// The compact plaintext of sample(), written out by hand.
const char* kSamplePlaintext =
    R"({"exported_at":"2024-05-01T12:00:00.500Z","secrets":[)"
    R"({"name":"Bank","project":"Work","username":"alice","password":"pa55","url":"https://example.com",)"
    R"("notes":"line\nbreak","fields":[{"label":"PIN","value":"1\"2","secret":true}]},)"
    R"({"name":"Caf)"
    "\u00e9 \u2615"
    R"(","project":null,"username":"alice","password":"pa55",)"
    R"("url":"https://example.com","notes":"\u0001","fields":[]}]})";

// The members are kept as base64 text, as they stand in the file, so a test can search for them or
// pass them on unchanged.
struct FileParts {
  std::string salt, nonce, ciphertext;
};

// The three base64 members of a file's text.
FileParts parts_of(const std::string& text) {
  std::smatch m;
  std::regex re(R"re("salt": "([^"]*)",\n  "nonce": "([^"]*)",\n  "ciphertext": "([^"]*)")re");
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. If nothing matches, the three parts come back empty and the test goes on.
  EXPECT_TRUE(std::regex_search(text, m, re)) << text;
  return {m[1], m[2], m[3]};
}

// A file made from the published format by hand: the same layout, the
// associated data "zorvic-export", 00, the version, the salt.
std::string hand_sealed(const Key32& key, std::span<const std::uint8_t, 16> salt, std::string_view plaintext,
                        std::uint32_t v = 1) {
  std::vector<std::uint8_t> ad(bytes("zorvic-export").begin(), bytes("zorvic-export").end());
  // The zero byte ends the format name and the version follows, most significant byte first:
  // version 1 gives 00 00 00 00 01 in all.
  ad.insert(ad.end(), {0, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  ad.insert(ad.end(), salt.begin(), salt.end());
  // Drawn anew on each call, because one test seals several plaintexts under the same key and a
  // nonce must not repeat there.
  auto nonce = crypto::random_array<12>();
  auto ct = crypto::aes256gcm_seal(key, nonce, ad, bytes(plaintext));
  return "{\n  \"format\": \"zorvic-export\",\n  \"v\": " + std::to_string(v) + ",\n  \"salt\": \"" +
         base64::encode(salt) + "\",\n  \"nonce\": \"" + base64::encode(nonce) + "\",\n  \"ciphertext\": \"" +
         base64::encode(ct) + "\"\n}";
}

// Folds success and failure into one string, so that a single comparison checks either. A failed
// comparison then shows the error text or the number of secrets.
std::string outcome(const Result<ExportContents, CryptoError>& r) {
  return r ? "opened " + std::to_string(r->secrets.size()) : r.error().message();
}

TEST(ExportFile, SealsThePublishedLayoutAndOpensBack) {
  const ExportContents c = sample();
  // The same passphrase and contents are sealed twice, to show below that salt, nonce and
  // ciphertext are new each time.
  auto t1 = export_file::seal("export pass", c);
  auto t2 = export_file::seal("export pass", c);
  ASSERT_TRUE(t1 && t2);
  // The whole text must match, so not even a final line break is allowed. The counts follow from
  // base64: 16 bytes of salt take 22 symbols and two padding signs, 12 bytes of nonce take exactly
  // 16 symbols.
  EXPECT_TRUE(std::regex_match(*t1, std::regex("\\{\n  \"format\": \"zorvic-export\",\n  \"v\": 1,\n"
                                               "  \"salt\": \"[A-Za-z0-9+/]{22}==\",\n"
                                               "  \"nonce\": \"[A-Za-z0-9+/]{16}\",\n"
                                               "  \"ciphertext\": \"[A-Za-z0-9+/]+=*\"\n\\}")))
      << *t1;
  const FileParts p1 = parts_of(*t1), p2 = parts_of(*t2);
  EXPECT_NE(p1.salt, p2.salt);
  EXPECT_NE(p1.nonce, p2.nonce);
  EXPECT_NE(p1.ciphertext, p2.ciphertext);
  for (const auto& t : {*t1, *t2}) {
    auto back = export_file::open("export pass", t);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
    // The secret without a project must come back unset, not with an empty text.
    EXPECT_FALSE(back->secrets[1].project);
    EXPECT_TRUE(export_file::looks_like_export(t));
  }

  // Node opens the file with the derived key and the associated data built from
  // the published layout: the plaintext is the compact contents, nothing else.
  auto salt = *base64::decode(p1.salt);
  // Uses the salt read from the file, since another salt gives another key. The fixed-size span
  // needs 16 decoded bytes, the length the pattern above expects.
  auto key = export_file::export_key("export pass", std::span<const std::uint8_t, 16>(salt.data(), 16));
  ASSERT_TRUE(key);
  // The ten hex digits in the script are the zero separator and the version together. Node's
  // final() throws if the tag does not match, so a line is printed only for an authentic file.
  auto got = testing_node::run(R"JS(
for (const l of lines) {
  const [key, salt, nonce, ct] = l.split(' ');
  const c = Buffer.from(ct, 'base64');
  const ad = Buffer.concat([Buffer.from('zorvic-export'), H('0000000001'), Buffer.from(salt, 'base64')]);
  const d = crypto.createDecipheriv('aes-256-gcm', H(key), Buffer.from(nonce, 'base64'));
  d.setAAD(ad);
  d.setAuthTag(c.subarray(c.length - 16));
  out.push(Buffer.concat([d.update(c.subarray(0, c.length - 16)), d.final()]).toString('hex'));
}
)JS",
                               {hex(key->span()) + " " + p1.salt + " " + p1.nonce + " " + p1.ciphertext});
  ASSERT_EQ(got.size(), 1u);
  // Comparing with the handwritten text fixes the order of members, the escapes and the absence of
  // blanks, which a round trip through our own reader would not notice.
  EXPECT_EQ(got[0], hex(std::string_view(kSamplePlaintext)));
}

TEST(ExportFile, OpensWhatTheFormatAllowsAndNamesDamagedContents) {
  const auto salt = crypto::random_array<16>();
  // Derived once and used for each file sealed by hand in this test. Opening still derives it
  // again from the passphrase, which is where the time goes.
  auto key = export_file::export_key("pass", salt);
  ASSERT_TRUE(key);
  auto open = [&](std::string_view plaintext) { return export_file::open("pass", hand_sealed(*key, salt, plaintext)); };

  // An offset time is read as the same instant in UTC; "project" may be left out.
  auto r = open(R"({"exported_at":"2024-05-01T14:00:00+02:00","secrets":[)"
                R"({"name":"n","username":"u","password":"p","url":"","notes":"","fields":[]}]})");
  ASSERT_TRUE(r) << r.error();
  // 14:00 at an offset of +02:00 is 12:00 in UTC.
  EXPECT_EQ(r->exported_at, at("2024-05-01T12:00:00Z"));
  EXPECT_FALSE(r->secrets[0].project);
  // Writing it again gives the UTC form, and a whole second has no fraction, whereas the half
  // second of sample() is written as .500.
  EXPECT_TRUE(json::to_string(*r).starts_with(R"({"exported_at":"2024-05-01T12:00:00Z",)"));

  // An empty list of secrets is valid.
  EXPECT_EQ(outcome(open(R"({"exported_at":"2024-05-01T12:00:00Z","secrets":[]})")), "opened 0");

  // The file authenticates and only its contents are wrong, so the error is one of encoding and
  // not of decryption. The absent project is no fault, which makes `username` the first member to
  // be missed.
  const std::string damaged = outcome(open(R"({"exported_at":"2024-05-01T12:00:00Z","secrets":[{"name":"n"}]})"));
  EXPECT_TRUE(damaged.starts_with(
      "invalid encoding: the export opened but its contents are damaged: missing field `username` at line 1"))
      << damaged;

  // What was found in the decrypted contents is never quoted.
  const std::string quoted = outcome(open(R"({"exported_at":"2024-05-01T12:00:00Z","secrets":[)"
                                          R"({"name":"n","username":"u","password":"p","url":"","notes":"",)"
                                          R"("fields":[{"label":"l","value":"v","secret":"hunter2"}]}]})"));
  // The reader's text would be: invalid type, the found string, then what was expected. The found
  // part is cut out, so "invalid type" is followed directly by ", expected a boolean".
  EXPECT_TRUE(
      quoted.starts_with("invalid encoding: the export opened but its contents are damaged: invalid type, "
                         "expected a boolean at line 1"))
      << quoted;
  // Searches the whole message, since the check above covers only its start.
  EXPECT_EQ(quoted.find("hunter2"), std::string::npos) << quoted;

  std::string many = R"({"exported_at":"2024-05-01T12:00:00Z","secrets":[)";
  // The bound is inclusive, so this writes 100001 entries, one more than allowed.
  for (int i = 0; i <= 100000; ++i) {
    // A comma goes before each entry but the first.
    many += i ? "," : "";
    many += R"({"name":"","project":null,"username":"","password":"","url":"","notes":"","fields":[]})";
  }
  many += "]}";
  EXPECT_EQ(outcome(open(many)), "invalid input: an export may hold at most 100000 secrets");
}

TEST(ExportFile, AWrongPassphraseOrAnyChangedByteFailsToDecrypt) {
  const auto salt = crypto::random_array<16>();
  auto key = export_file::export_key("pass", salt);
  ASSERT_TRUE(key);
  const std::string file = hand_sealed(*key, salt, R"({"exported_at":"2024-05-01T12:00:00Z","secrets":[]})");
  const FileParts p = parts_of(file);
  // Changes one symbol early in the text. The last symbol before padding can carry unused bits,
  // and a change there might be refused as bad base64 before decryption is tried. The altered text
  // still decodes to the same number of bytes.
  auto change_char = [&](const std::string& b64) {
    std::string changed = b64;
    changed[3] = changed[3] == 'A' ? 'B' : 'A';  // another valid symbol, not the last
    std::string out = file;
    out.replace(out.find(b64), b64.size(), changed);
    return out;
  };
  const std::string decrypt_text = "decryption failed: wrong key or tampered data";
  // The passphrase is not trimmed: one blank at its end makes another key.
  EXPECT_EQ(outcome(export_file::open("pass ", file)), decrypt_text);
  // The salt counts twice, in deriving the key and in the associated data.
  EXPECT_EQ(outcome(export_file::open("pass", change_char(p.salt))), decrypt_text);
  EXPECT_EQ(outcome(export_file::open("pass", change_char(p.ciphertext))), decrypt_text);
}

// Everything refused before a key is derived.
TEST(ExportFile, RecognisesAndRefusesHeadersInTheFixedOrder) {
  const std::string salt = base64::encode(std::vector<std::uint8_t>(16, 1));
  const std::string nonce = base64::encode(std::vector<std::uint8_t>(12, 2));
  // Format and version are inserted as raw JSON, so a case can pass null, -1 or 1.5, while salt
  // and nonce are put in quotes. The ciphertext is valid base64 but is not decrypted in these
  // cases.
  auto header = [&](std::string format, std::string v, std::string s, std::string n, std::string extra = "") {
    return "{\"format\":" + format + ",\"v\":" + v + ",\"salt\":\"" + s + "\",\"nonce\":\"" + n +
           "\",\"ciphertext\":\"AAAA\"" + extra + "}";
  };
  const std::string good = header("\"zorvic-export\"", "1", salt, nonce);
  const std::string not_export = "invalid input: this is not a zorvic export file";
  const std::string damaged = "invalid encoding: this export's header is damaged: ";
  // The cases follow the order of the checks: a readable format and version, the version's value,
  // a strict reading of the five members, the salt's length, the nonce's length. Where two faults
  // meet, the earlier check wins: version 2 with salt "x" is reported as newer, and a 15-byte salt
  // with an 11-byte nonce as a fault of the salt. 4294967296 is one more than 32 bits can hold, so
  // that text is not recognised at all.
  struct Case {
    std::string text;
    bool looks;
    std::string want;  // the whole text, or a prefix ending in "..."
  } cases[] = {
      {"", false, not_export},
      {"hello", false, not_export},
      {"\xEF\xBB\xBF" + good, false, not_export},
      {good + " x", false, not_export},
      {header("\"Zorvic-export\"", "1", salt, nonce), false, not_export},
      {header("\"zorvic-export \"", "1", salt, nonce), false, not_export},
      {header("null", "1", salt, nonce), false, not_export},
      {header("\"zorvic-export\"", "-1", salt, nonce), false, not_export},
      {header("\"zorvic-export\"", "1.5", salt, nonce), false, not_export},
      {header("\"zorvic-export\"", "4294967296", salt, nonce), false, not_export},
      {R"({"format":"zorvic-export"})", false, not_export},
      {R"({"format":"zorvic-export","v":1,"v":1})", false, not_export},
      {R"({"format":"zorvic-export","v":2})", true,
       "this export was saved by a newer version of zorvic (format 2); update the app to open it"},
      {header("\"zorvic-export\"", "2", "x", "y"), true,
       "this export was saved by a newer version of zorvic (format 2); update the app to open it"},
      {header("\"zorvic-export\"", "0", salt, nonce), true,
       "this export is in format 0, which this version of zorvic cannot read"},
      {header("\"zorvic-export\"", "1", salt, nonce, ",\"comment\":\"hi\""), true,
       damaged + "unknown field `comment`, expected one of `format`, `v`, `salt`, `nonce`, `ciphertext` ..."},
      {header("\"zorvic-export\"", "1", salt.substr(0, 22), nonce), true, damaged + "base64: Invalid ..."},
      {header("\"zorvic-export\"", "1", salt.substr(0, 10) + "\\n" + salt.substr(10), nonce), true,
       damaged + "base64: Invalid ..."},
      {R"({"format":"zorvic-export","v":1,"salt":")" + salt + R"(","nonce":")" + nonce + R"("})", true,
       damaged + "missing field `ciphertext` ..."},
      {header("\"zorvic-export\"", "1", base64::encode(std::vector<std::uint8_t>(15, 1)), nonce), true,
       "invalid encoding: export salt must be 16 bytes"},
      {header("\"zorvic-export\"", "1", base64::encode(std::vector<std::uint8_t>(15, 1)),
              base64::encode(std::vector<std::uint8_t>(11, 2))),
       true, "invalid encoding: export salt must be 16 bytes"},
      {header("\"zorvic-export\"", "1", salt, base64::encode(std::vector<std::uint8_t>(13, 2))), true,
       "invalid encoding: export nonce must be 12 bytes"},
  };
  for (const auto& c : cases) {
    // Recognition asks less than opening. A file with version 0 or 2, or with a damaged header,
    // still looks like an export and gets a more exact message than a foreign file.
    EXPECT_EQ(export_file::looks_like_export(c.text), c.looks) << c.text;
    const std::string got = outcome(export_file::open("pass", c.text));
    if (c.want.ends_with("...")) {
      // Drops the three dots and compares the start only, which leaves the end of the reader's
      // message open.
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3))) << c.text << "\n -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(ExportFile, SizeLimitIsInclusiveAt128MiB) {
  // Version 2 is chosen because it is refused before a key is derived. Getting that message shows
  // that the size check let the text through.
  std::string text = R"({"format":"zorvic-export","v":2})";
  // Blanks after the closing brace are valid JSON, so the text can be filled up to exactly the
  // limit.
  text.resize(export_file::kMaxFileBytes, ' ');
  EXPECT_EQ(outcome(export_file::open("pass", text)),
            "this export was saved by a newer version of zorvic (format 2); update the app to open it");
  // One more byte changes the answer, so size is judged before the version.
  text.push_back(' ');
  EXPECT_EQ(outcome(export_file::open("pass", text)), "invalid input: this file is too large to be a zorvic export");
}

TEST(ExportFile, HoldsAtMost100000Secrets) {
  ExportContents c;
  c.exported_at = at("2024-05-01T12:00:00Z");
  c.secrets.resize(100000);
  // A mark in the last entry shows that the end of the list survives the round trip, not just its
  // length.
  c.secrets.back().name = "last";
  auto sealed = export_file::seal("pass", c);
  ASSERT_TRUE(sealed) << sealed.error();
  auto back = export_file::open("pass", *sealed);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->secrets.size(), 100000u);
  EXPECT_EQ(back->secrets.back().name.view(), "last");

  // Entry 100001 makes sealing fail with the same text as opening, so a file that could not be
  // opened again is not written.
  c.secrets.emplace_back();
  EXPECT_EQ(export_file::seal("pass", c).error().message(), "invalid input: an export may hold at most 100000 secrets");
}

TEST(ExportFile, AssociatedDataIsFormatZeroVersionSalt) {
  std::array<std::uint8_t, 16> salt{};
  // The bytes a0 to af are all different, so a swapped or shortened salt would show.
  for (std::size_t i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(0xa0 + i);
  EXPECT_EQ(hex(export_file::export_aad(1, salt)),
            hex(std::string_view("zorvic-export")) + "00" + "00000001" + "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  // The 13 letters of the format and the zero byte take 28 hex digits, so the version starts
  // there. Four different bytes make its order plain.
  EXPECT_EQ(hex(export_file::export_aad(0x01020304, salt)).substr(28, 8), "01020304");
}

}  // namespace
}  // namespace zorvic
