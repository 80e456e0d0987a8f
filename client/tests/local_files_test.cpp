// The local records: their files' exact bytes and the reading rules.
#include <gtest/gtest.h>

#include "state_test_support.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/client/session/settings.hpp"

namespace zorvic::client {
namespace {

using test::TempDir;

// A member left out takes its default, 900 seconds or false, while an explicit null timeout means
// no timeout at all. The stored 3 comes back as 3, because raising short timeouts is the idle
// rule's work and not the reader's. Unknown members are skipped whatever they hold, and the array
// form fills the fields by position, so [] leaves both at their defaults.
TEST(LockSettingsFileTest, ReadsDefaultsNullAndShortTimeoutsAsWritten) {
  TempDir dir;
  struct Case {
    const char* text;
    std::optional<std::uint64_t> timeout;
    bool blur;
  };
  const Case cases[] = {
      {"{}", 900, false},
      {"{\"idle_timeout_secs\": null}", std::nullopt, false},
      {"{\"idle_timeout_secs\": 3, \"lock_on_blur\": true}", 3, true},
      {" \n{\"lock_on_blur\": true, \"colour\": [1, {\"x\": null}]}\r\n\t", 900, true},
      {"[60, true]", 60, true},
      {"[]", 900, false},
  };
  for (const auto& c : cases) {
    test::write_text(dir / "settings.json", c.text);
    auto r = load_lock_settings(dir / "settings.json");
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->idle_timeout_secs, c.timeout) << c.text;
    EXPECT_EQ(r->lock_on_blur, c.blur) << c.text;
  }
}

TEST(LockSettingsFileTest, RefusesWhatIsNotTheRecordAsInvalidData) {
  TempDir dir;
  // The texts cover an empty or blank file, text after the record, a member given twice, a
  // negative or fractional timeout, a null record, a number where a bool belongs, and an array
  // with one element too many.
  for (const char* text :
       {"", "   \n", "{} x", "{\"lock_on_blur\": true, \"lock_on_blur\": false}", "{\"idle_timeout_secs\": -5}",
        "{\"idle_timeout_secs\": 5.0}", "null", "{\"lock_on_blur\": 1}", "[1, true, 3]"}) {
    test::write_text(dir / "settings.json", text);
    auto r = load_lock_settings(dir / "settings.json");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data) << text;
  }
  // A well-formed value of the wrong type is refused with a message that names the record
  // expected.
  test::write_text(dir / "settings.json", "7");
  auto r = load_lock_settings(dir / "settings.json");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("struct LockSettings"), std::string::npos) << r.error().message;
}

TEST(LockSettingsFileTest, MissingFileIsTheDefaultAndAFolderIsAnError) {
  TempDir dir;
  auto missing = load_lock_settings(dir / "settings.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, LockSettings{});
  // A folder in the file's place makes the read fail without the path being absent. The error kind
  // must differ from both not_found and invalid_data, so that it passes neither for the default
  // case nor for a damaged record.
  std::filesystem::create_directory(dir / "settings.json");
  auto folder = load_lock_settings(dir / "settings.json");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().kind, IoErrorKind::invalid_data);
  EXPECT_NE(folder.error().kind, IoErrorKind::not_found);
}

TEST(LockSettingsFileTest, WritesPrettyJsonWithoutAFinalNewline) {
  TempDir dir;
  ASSERT_TRUE(save_lock_settings(dir / "settings.json", LockSettings{}));
  // The comparison is byte for byte: two spaces of indent, members in a fixed order and no newline
  // after the brace. The mode below lets the owner read and write and gives others nothing.
  EXPECT_EQ(test::read_text(dir / "settings.json"), "{\n  \"idle_timeout_secs\": 900,\n  \"lock_on_blur\": false\n}");
  EXPECT_EQ(test::mode_of(dir / "settings.json"), 0600u);
  // No timeout has to be written as null and not left out, since a missing member reads back as
  // 900.
  ASSERT_TRUE(save_lock_settings(dir / "settings.json", LockSettings{std::nullopt, true}));
  EXPECT_EQ(test::read_text(dir / "settings.json"), "{\n  \"idle_timeout_secs\": null,\n  \"lock_on_blur\": true\n}");
}

// Builds a key of 32 equal bytes, so two different fills give two keys that compare unequal.
PublicKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return PublicKey(bytes);
}

TEST(KnownKeysTest, ChecksAgainstThePinPerServerAndMember) {
  KnownKeys keys;
  const auto a = key_of(1), b = key_of(2);
  EXPECT_EQ(keys.check("https://s1", "ann@x", a).kind, KeyStatus::Kind::new_);
  // Indexing creates the empty inner map, so the next check finds the server but no member. Both
  // lookups can miss, and both must answer new_.
  keys.servers["https://s1"];  // a server without pins
  EXPECT_EQ(keys.check("https://s1", "ann@x", a).kind, KeyStatus::Kind::new_);

  keys.pin("https://s1", "ann@x", a);
  EXPECT_EQ(keys.check("https://s1", "ann@x", a), (KeyStatus{KeyStatus::Kind::known, ""}));
  // The status carries the fingerprint of the pinned key a, not of the offered key b, so a caller
  // can show what was expected.
  EXPECT_EQ(keys.check("https://s1", "ann@x", b), (KeyStatus{KeyStatus::Kind::changed, a.fingerprint()}));
  EXPECT_EQ(keys.check("https://s2", "ann@x", b).kind, KeyStatus::Kind::new_);
  EXPECT_EQ(keys.check("https://s1", "Ann@x", a).kind, KeyStatus::Kind::known);  // the address's case aside

  // The same member now has a pin on each server. Replacing the one on s1 must leave the one on s2
  // as it was.
  keys.pin("https://s2", "ann@x", b);
  keys.pin("https://s1", "ann@x", b);  // replaces the first pin
  EXPECT_EQ(keys.check("https://s1", "ann@x", b).kind, KeyStatus::Kind::known);
  EXPECT_EQ(keys.check("https://s2", "ann@x", b).kind, KeyStatus::Kind::known);
  ASSERT_TRUE(keys.pinned_key("https://s1", "ann@x"));
  EXPECT_EQ(*keys.pinned_key("https://s1", "ann@x"), b);
  EXPECT_FALSE(keys.pinned_key("https://s3", "ann@x"));
}

TEST(KnownKeysTest, AnEditedPinIsUnreadableButNeverFails) {
  KnownKeys keys;
  keys.servers["https://s1"]["ann@x"] = "not base64!";
  // Forty base64 characters hold 30 bytes and "AA==" adds one, so this pin is valid base64 but
  // decodes to 31 bytes, one short of a key.
  keys.servers["https://s1"]["bob@x"] = PublicKey(key_of(3)).to_base64().substr(0, 40) + "AA==";
  for (const char* member : {"ann@x", "bob@x"}) {
    // A damaged pin answers changed and not new_, since otherwise an edited file would make any
    // key look like a first contact. pinned_key gives nothing, as there is no key to return.
    EXPECT_EQ(keys.check("https://s1", member, key_of(1)), (KeyStatus{KeyStatus::Kind::changed, "<unreadable>"}));
    EXPECT_FALSE(keys.pinned_key("https://s1", member));
  }
}

TEST(KnownKeysTest, FileNeedsServersAndKeepsOnlyTheLatestPin) {
  TempDir dir;
  const auto path = dir / "known_keys.json";
  // Unlike the lock settings, this record has no default for its one member: {} is refused, while
  // an empty servers object loads as no pins.
  test::write_text(path, "{}");
  auto r = load_known_keys(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
  test::write_text(path, "{\"servers\": {}}");
  ASSERT_TRUE(load_known_keys(path));
  EXPECT_TRUE(load_known_keys(path)->servers.empty());

  KnownKeys keys;
  keys.pin("https://s1", "ann@x", key_of(1));
  keys.pin("https://s1", "ann@x", key_of(2));
  ASSERT_TRUE(save_known_keys(path, keys));
  EXPECT_EQ(test::read_text(path), "{\n  \"servers\": {\n    \"https://s1\": {\n      \"ann@x\": \"" +
                                       key_of(2).to_base64() + "\"\n    }\n  }\n}");
  auto back = load_known_keys(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, keys);
  // A file that does not exist loads without an error, unlike the {} above.
  EXPECT_TRUE(load_known_keys(dir / "missing.json"));
}

std::string sealed_text(char fill) {
  // Sixteen base64 letters decode to a 12-byte nonce and twenty-four to an 18-byte ciphertext.
  return std::string("{\"v\": 1, \"nonce\": \"") + std::string(16, fill) + "\", \"ciphertext\": \"" +
         std::string(24, fill) + "\"}";
}

// A saved session as another build of this program wrote it.
std::string saved_session_text(const std::string& extra_members) {
  // The extra members are spliced in before encrypted_private_key, so a non-empty argument must
  // end with a comma. Each sealed value has its own letter, which keeps them all different.
  return "{\"format\": 2, \"user_id\": 42, \"email\": \"Ann@Example.com\", \"server_url\": "
         "\"https://vault.example.com\", " +
         extra_members + "\"encrypted_private_key\": " + sealed_text('A') +
         ", \"device\": {\"private_key\": " + sealed_text('B') + ", \"self_wrap_key\": " + sealed_text('C') +
         "}, \"key_by_device\": " + sealed_text('D') + ", \"key_by_passphrase\": " + sealed_text('E') +
         ", \"credentials\": " + sealed_text('F') + ", \"device_only_key\": " + sealed_text('G') + "}";
}

TEST(SavedSessionFileTest, ReadsDefaultsAndNull) {
  TempDir dir;
  const auto path = dir / "saved-session.json";
  test::write_text(path, saved_session_text(""));
  auto r = load_saved_session(path);
  ASSERT_TRUE(r) << r.error().message;
  // The outer result says whether the file could be read, the inner optional whether it held a
  // session. Both need checking before the record is used.
  ASSERT_TRUE(*r);
  const SavedSession& s = **r;
  EXPECT_EQ(s.user_id, 42);
  EXPECT_EQ(s.email, "Ann@Example.com");
  // signed_in was not in the text and defaults to true, while the absent device_id and
  // device_credential stay empty.
  EXPECT_TRUE(s.signed_in);
  EXPECT_FALSE(s.device_id);
  EXPECT_FALSE(s.device_credential);
  EXPECT_EQ(s.device.self_wrap_key.nonce.size(), 12u);

  test::write_text(path, "null");
  r = load_saved_session(path);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // Here even the folder is missing, and that still reads as no session, the same answer as a file
  // holding null.
  r = load_saved_session(dir / "device-only" / "saved-session.json");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(SavedSessionFileTest, RefusesBrokenRecords) {
  TempDir dir;
  const auto path = dir / "saved-session.json";
  // The last text swaps the first nonce for one of equal length: fourteen letters and two padding
  // signs decode to 10 bytes instead of 12. The third lacks the required members.
  for (const std::string& text :
       {saved_session_text("\"user_id\": 7, "),  // given twice
        saved_session_text("\"signed_in\": \"yes\", "), std::string("{\"format\": 2}"),
        saved_session_text("").replace(saved_session_text("").find("AAAAAAAAAAAAAAAA"), 16, "AAAAAAAAAAAAAA==")}) {
    test::write_text(path, text);
    auto r = load_saved_session(path);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
  }
}

TEST(SavedSessionFileTest, SavesEveryMemberInOrderAndReadsItBack) {
  TempDir dir;
  const auto path = dir / "saved-session.json";
  // signed_in and device_id hold values other than their defaults, so the round trip would show
  // either one being dropped. The unknown member is accepted on reading and lost on saving.
  test::write_text(path, saved_session_text("\"signed_in\": false, \"device_id\": 9, \"unknown\": {}, "));
  auto loaded = load_saved_session(path);
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_TRUE(save_saved_session(path, **loaded));
  const std::string text = test::read_text(path);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(text.rfind("{\n  \"format\": 2,\n  \"user_id\": 42,\n  \"email\": \"Ann@Example.com\",\n"
                       "  \"server_url\": \"https://vault.example.com\",\n  \"signed_in\": false,\n"
                       "  \"device_id\": 9,\n  \"encrypted_private_key\": {\n    \"v\": 1,\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("  \"device_credential\": null\n}"), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto again = load_saved_session(path);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **loaded);
}

TEST(EnrollmentFileTest, AMissingOrNullAccountMeansNoneEnrolled) {
  TempDir dir;
  const auto path = dir / "device-unlock.json";
  // The missing file gives a result that is good but empty; a file holding {} gives a record whose
  // account is empty.
  EXPECT_FALSE(*load_enrollment(path));
  for (const char* text : {"{}", "{\"account\": null}"}) {
    test::write_text(path, text);
    auto r = load_enrollment(path);
    ASSERT_TRUE(r && *r) << text;
    EXPECT_FALSE((*r)->account);
  }
  test::write_text(path, "{\"account\": {\"user_id\": 42, \"email\": \"ann@example.com\"}}");
  auto r = load_enrollment(path);
  ASSERT_TRUE(r && *r && (*r)->account);
  EXPECT_EQ(*(*r)->account, (EnrolledAccount{42, "ann@example.com"}));
  // Once an account is present its members are required, and the message names the one that is
  // missing.
  test::write_text(path, "{\"account\": {\"user_id\": 42}}");
  r = load_enrollment(path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("email"), std::string::npos);
}

}  // namespace
}  // namespace zorvic::client
