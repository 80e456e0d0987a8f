// Tagged records (tag beside the members, tag and content), inline members.
#include <string>

#include <gtest/gtest.h>

#include "outcome.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::json {
namespace {

struct Sealed {
  std::uint32_t v = 0;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
  static constexpr auto json_schema() {
    using T = Sealed;
    // Both byte members are Base64 strings in the text and raw bytes in memory. The option belongs
    // to the field, not to the type, so a new byte member without it would be read and written as
    // an array of numbers.
    return record("Sealed", field("v", &T::v), field("nonce", &T::nonce, with<Base64>),
                  field("ciphertext", &T::ciphertext, with<Base64>));
  }
};

struct SealedBox {
  std::vector<std::uint8_t> ephemeral_public;
  Sealed sealed;
  static constexpr auto json_schema() {
    // The members of `sealed` stand directly in the outer object, and no member called `sealed`
    // exists in the text. That rules out the array form for this record, and it means names in the
    // two records must not clash.
    return record("SealedBox", field("ephemeral_public", &SealedBox::ephemeral_public, with<Base64>),
                  inline_record(&SealedBox::sealed));
  }
};

struct WrappedKey {
  std::variant<SealedBox, Sealed> value;
  static constexpr auto json_schema() {
    // Tag names pair with the variant's alternatives by position: "shared" selects SealedBox and
    // "owner" selects Sealed. Reordering either list alone would change what stored texts mean
    // without a compile error.
    return adjacently_tagged("WrappedKey", "wrap", "key", &WrappedKey::value, "shared", "owner");
  }
};

// A plain record, yet it can also stand as an alternative of a tagged one: Info uses it that way,
// and its members then follow the tag.
struct Profile {
  std::int64_t id = 0;
  std::string email;
  static constexpr auto json_schema() {
    return record("UserProfile", field("id", &Profile::id), field("email", &Profile::email));
  }
};

struct Session {
  // The token's type is part of what the tests check, so replacing it with a plain string breaks
  // the build at a static_assert below.
  SecretString token;
  Profile user;
  static constexpr auto json_schema() {
    return record("SessionResponse", field("token", &Session::token), field("user", &Session::user));
  }
};

struct Callback {
  // It can stay nested because its members have no default initializers; see the note on
  // OwnProject for the other case.
  struct Registration {
    std::string ticket;
    std::string email;
    static constexpr auto json_schema() {
      // The qualified name is not in the JSON. It appears in length errors of the array form, as
      // "struct variant OAuthCallbackResponse::RegistrationRequired".
      return variant_record("OAuthCallbackResponse::RegistrationRequired", field("ticket", &Registration::ticket),
                            field("email", &Registration::email));
    }
  };
  std::variant<Session, Registration> value;
  static constexpr auto json_schema() {
    // The tag `status` shares one object with the chosen alternative's members, so an alternative
    // must not have a member of that name. Here too the names pair with the alternatives by
    // position.
    return internally_tagged("OAuthCallbackResponse", "status", &Callback::value, "signed_in", "registration_required");
  }
};

// Alternatives with default member initializers stand outside the tagged
// record: nested, they would not be default-constructible inside it.
struct OwnProject {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> icon;
  static constexpr auto json_schema() {
    using T = OwnProject;
    return variant_record("SecretProject::Own", field("id", &T::id), field("name", &T::name),
                          field("icon", &T::icon, defaulted));
  }
};
// It has no `id`, unlike OwnProject, so an `id` beside the tag "shared" is an unknown member and
// is skipped.
struct SharedProject {
  std::string name;
  std::optional<std::string> icon;
  static constexpr auto json_schema() {
    using T = SharedProject;
    return variant_record("SecretProject::Shared", field("name", &T::name), field("icon", &T::icon, defaulted));
  }
};
struct Project {
  std::variant<OwnProject, SharedProject> value;
  static constexpr auto json_schema() {
    return internally_tagged("SecretProject", "as", &Project::value, "own", "shared");
  }
};

struct View {
  std::int64_t id = 0;
  // Both this record and OwnProject have an `id`. Tests use that overlap: a fault naming `id` can
  // belong to either, and its column tells which.
  std::optional<Project> project;
  static constexpr auto json_schema() {
    return record("SecretView", field("id", &View::id), field("project", &View::project));
  }
};

struct Keep {
  using json_unit_tag = void;
};
struct Clear {
  using json_unit_tag = void;
};
struct Assignment {
  // Two alternatives are units without content, and the third is a bare number rather than a
  // record. This works because the content has a member of its own, `project_id`; beside an
  // internal tag a bare number would have no name.
  std::variant<Keep, Clear, std::int64_t> value;
  static constexpr auto json_schema() {
    return adjacently_tagged("ProjectAssignment", "action", "project_id", &Assignment::value, "keep", "clear", "set");
  }
};

using testing::read;
using testing::read_held;

// It holds no position, so the byte and held readings can be compared with it unchanged.
constexpr std::string_view kSignedIn = R"(ok {"status":"signed_in","token":"t","user":{"id":1,"email":"e"}})";

TEST(JsonTagged, TagMayStandAnywhereAmongTheMembers) {
  // The tag stands first, last and in the middle. When it is not first, the members before it must
  // be kept until the variant is known. The `"ticket":7` in the third text belongs to the other
  // variant, so it is skipped and its wrong type does not matter.
  const std::string_view same[] = {
      R"({"status":"signed_in","token":"t","user":{"id":1,"email":"e"}})",
      R"({"token":"t","user":{"email":"e","id":1},"status":"signed_in"})",
      R"({"token":"t","status":"signed_in","ticket":7,"user":{"id":1,"email":"e","x":[]}})",
  };
  for (auto text : same) {
    EXPECT_EQ(read<Callback>(text), kSignedIn) << text;
    EXPECT_EQ(read_held<Callback>(text), kSignedIn) << text;
  }
  // The reverse of the case above: `token` and `"user":5` are members of the signed-in variant,
  // and here they are ignored like unknown names.
  EXPECT_EQ(read<Callback>(R"({"status":"registration_required","ticket":"k","email":"e","token":"t","user":5})"),
            R"(ok {"status":"registration_required","ticket":"k","email":"e"})");
  // Project: the variant decides which members count.
  EXPECT_EQ(read<Project>(R"({"name":"Work","as":"shared","icon":null})"),
            R"(ok {"as":"shared","name":"Work","icon":null})");
  EXPECT_EQ(read<Project>(R"({"as":"shared","name":"Work","icon":null})"),
            R"(ok {"as":"shared","name":"Work","icon":null})");
  EXPECT_EQ(read<Project>(R"({"as":"own","id":7,"name":"Work"})"),
            R"(ok {"as":"own","id":7,"name":"Work","icon":null})");
  // The number given for `id` is dropped, not an error, because the shared variant does not
  // declare it.
  EXPECT_EQ(read<Project>(R"({"as":"shared","id":7,"name":"Work"})"),
            R"(ok {"as":"shared","name":"Work","icon":null})");
  // In the array form the tag takes the first place and the variant's members follow in declared
  // order. `icon` is defaulted, so its place at the end may be missing.
  EXPECT_EQ(read<Project>(R"(["own",7,"Work"])"), R"(ok {"as":"own","id":7,"name":"Work","icon":null})");
}

// Read as a whole answer, the variant's own errors have no position.
TEST(JsonTagged, TagFaults) {
  // Two kinds of fault differ by position. A fault in the tag has one: `Signed_in` ends at column
  // 21, and a repeated `status` is caught at its name, column 30. A fault inside the variant has
  // none. In the array form the variant counts its elements without the tag, so
  // `["registration_required","k"]` has length 1 and an extra element makes 3 of 2. An empty array
  // is reported as a missing `status`, not as a wrong length.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "err missing field `status` at line 1 column 2"},
      {R"({"token":"t"})", "err missing field `status` at line 1 column 13"},
      {R"({"status":"Signed_in"})",
       "err unknown variant `Signed_in`, expected `signed_in` or `registration_required` at line 1 column 21"},
      {R"({"status":null})", "err invalid type: null, expected variant identifier at line 1 column 14"},
      {R"({"status":"signed_in","status":"signed_in"})", "err duplicate field `status` at line 1 column 30"},
      {R"({"status":"registration_required","ticket":"k"})", "err missing field `email`"},
      {R"({"status":"signed_in","token":"t","user":{"id":"1","email":"e"}})",
       "err invalid type: string \"1\", expected i64"},
      {"[]", "err missing field `status` at line 1 column 2"},
      {R"(["registration_required","k","e"])", R"(ok {"status":"registration_required","ticket":"k","email":"e"})"},
      {R"(["registration_required","k"])",
       "err invalid length 1, expected struct variant OAuthCallbackResponse::RegistrationRequired with 2 elements"},
      {R"(["registration_required","k","e","x"])", "err invalid length 3, expected 2 elements in sequence"},
      {R"("signed_in")",
       R"(err invalid type: string "signed_in", expected internally tagged enum OAuthCallbackResponse at line 1 column 11)"},
      {"null", "err invalid type: null, expected internally tagged enum OAuthCallbackResponse at line 1 column 4"},
  };
  for (auto [text, outcome] : cases) EXPECT_EQ(read<Callback>(text), outcome) << text;
  // The expected text for a null answer names the tagged record itself, since no variant has been
  // chosen yet.
  auto twin = decode_body_null<Callback>("null");
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error().to_string(),
            "invalid type: null, expected internally tagged enum OAuthCallbackResponse at line 1 column 4");

  EXPECT_EQ(read<Project>(R"({"as":"Own","id":1,"name":"n"})"),
            "err unknown variant `Own`, expected `own` or `shared` at line 1 column 11");
  EXPECT_EQ(read<Project>(R"({"as":1})"),
            "err invalid type: integer `1`, expected variant identifier at line 1 column 7");
  // The same kind of fault with and without a position: here `id` is missing inside the variant,
  // while on the next line the missing tag belongs to the whole object and is placed at its
  // closing brace, column 19.
  EXPECT_EQ(read<Project>(R"({"as":"own","name":"n"})"), "err missing field `id`");
  EXPECT_EQ(read<Project>(R"({"id":1,"name":"n"})"), "err missing field `as` at line 1 column 19");
  // A repeated member of the variant gives no position, unlike a repeated tag.
  EXPECT_EQ(read<Project>(R"({"as":"own","id":1,"name":"n","id":2})"), "err duplicate field `id`");
  // One element follows the tag, and `name` at index 1 is the first without a value. The expected
  // 3 includes the defaulted `icon`.
  EXPECT_EQ(read<Project>(R"(["own",7])"),
            "err invalid length 1, expected struct variant SecretProject::Own with 3 elements");
}

// Nested in a record read from bytes, a fault in the variant takes the position
// of the last byte of that member's value.
TEST(JsonTagged, NestedVariantFaultsTakeTheMembersEnd) {
  // The outer `id` is present, so the one reported missing belongs to the project. The column is
  // found from the text: the search gives the zero-based index 40 of the inner closing brace, and
  // adding 1 gives column 41.
  const std::string text = R"({"id":1,"project":{"as":"own","name":"W"},"x":0})";
  EXPECT_EQ(read<View>(text), "err missing field `id` at line 1 column " + std::to_string(text.find("},\"x\"") + 1));
  EXPECT_EQ(read<View>(R"({"id":1,"project":null})"), R"(ok {"id":1,"project":null})");
  // The second project lacks an `id`, but the repeated name is refused at column 32 before that
  // value is looked at.
  EXPECT_EQ(read<View>(R"({"id":1,"project":null,"project":{"as":"own"}})"),
            "err duplicate field `project` at line 1 column 32");
  // List elements are placed the same way: column 40 is the brace that closes the second element,
  // not the end of the list.
  EXPECT_EQ(read<std::vector<Project>>(R"([{"as":"shared","name":"a"},{"as":"own"}])"),
            "err missing field `id` at line 1 column 40");
}

// With the tag first (as this program and its server write it) the variant is
// read straight from the bytes; every outcome, error text and position is the
// one the general reading gives (the tag later, the members held).
struct NoneKind {
  using json_unit_tag = void;
};
// Denying unknown members applies to this alternative alone; NoneKind in the same tagged record
// accepts and skips them.
struct OneKind {
  std::uint8_t a = 0;
  static constexpr auto json_schema() {
    return variant_record("Strict::One", field("a", &OneKind::a)).deny_unknown_fields();
  }
};
struct Strict {
  std::variant<OneKind, NoneKind> value;
  static constexpr auto json_schema() { return internally_tagged("Strict", "kind", &Strict::value, "one", "none"); }
};

TEST(JsonTagged, TagFirstGivesWhatTheGeneralReadingGives) {
  // Texts are owned strings because one is joined at run time, and a view of it would outlive the
  // temporary. That case also fixes the depth limit: the brackets start at column 39 and the fault
  // is at column 165, the 127th bracket, which is the 128th open level counting the object. The
  // 130 brackets are just enough to pass it. Syntax faults and a repeated tag keep their positions
  // even after the tag is known, while the variant's own faults have none. The escapes show that
  // tag name and value are compared after decoding.
  const std::pair<std::string, std::string_view> project_cases[] = {
      {R"({"as":"own","id":1,"name":"n","as":"own"})", "err duplicate field `as` at line 1 column 34"},
      {R"({"as":"own","id":1,"as":"shared","name":"n"})", "err duplicate field `as` at line 1 column 23"},
      {R"({"as":"own","id":"1","name":"n"})", R"(err invalid type: string "1", expected i64)"},
      {R"({"as":"own","id":1,"name":"n","extra":{"a":[1,2,{"b":null}]}})",
       R"(ok {"as":"own","id":1,"name":"n","icon":null})"},
      {R"({"as":"own","id":1,"name":"n","extra":)" + std::string(130, '[') + std::string(130, ']') + "}",
       "err recursion limit exceeded at line 1 column 165"},
      {R"({"as":"own","id":1,"name":"n")", "err EOF while parsing an object at line 1 column 29"},
      {R"({"as":"own","id":1,"name":"n",})", "err trailing comma at line 1 column 31"},
      {R"({"as":"own","id":1,"name":"n\u00e9\n","icon":"i"})", R"(ok {"as":"own","id":1,"name":"né\n","icon":"i"})"},
      {R"({"as":"sh\u0061red","name":"n"})", R"(ok {"as":"shared","name":"n","icon":null})"},
      {R"({"a\u0073":"shared","name":"n"})", R"(ok {"as":"shared","name":"n","icon":null})"},
      {R"( { "as" : "shared" , "name" : "n" , "icon" : null } )", R"(ok {"as":"shared","name":"n","icon":null})"},
  };
  for (const auto& [text, outcome] : project_cases) EXPECT_EQ(read<Project>(text), outcome) << text;
  // The tag itself must not count as an unknown member of the strict variant, as the first case
  // shows. A unit variant reads no members, so the nested value of `a` is skipped, but a second
  // `kind` is still noticed, at column 21.
  const std::pair<std::string, std::string_view> strict_cases[] = {
      {R"({"kind":"one","a":1})", R"(ok {"kind":"one","a":1})"},
      {R"({"kind":"one","a":1,"b":2})", "err unknown field `b`, expected `a`"},
      {R"({"kind":"none"})", R"(ok {"kind":"none"})"},
      {R"({"kind":"none","a":[[]]})", R"(ok {"kind":"none"})"},
      {R"({"kind":"none","kind":"none"})", "err duplicate field `kind` at line 1 column 21"},
      {R"({"kind":"one","a":18446744073709551616})",
       "err invalid type: floating point `1.8446744073709552e19`, expected u8"},
      {R"({"kind":"one","a":-1})", "err invalid value: integer `-1`, expected u8"},
      {R"({"kind":"one","a":1.0})", "err invalid type: floating point `1.0`, expected u8"},
  };
  for (const auto& [text, outcome] : strict_cases) EXPECT_EQ(read<Strict>(text), outcome) << text;
  // These cases check that the outer reading carries on at the right byte after a variant. In the
  // first, the inner repeated `id` ends at column 53 but is placed at 56, the project's closing
  // brace. In the last two, the outer record finds its own repeated names, at columns 59 and 61,
  // once the project has been read without a fault.
  const std::pair<std::string, std::string_view> views_cases[] = {
      {R"([{"id":1,"project":{"as":"own","id":1,"name":"n","id":2}},{"id":2,"project":null}])",
       "err duplicate field `id` at line 1 column 56"},
      {R"([{"id":1,"project":{"as":"own","id":1,"name":"n"}},{"id":2,"project":{"as":"shared","name":"m"}}])",
       R"(ok [{"id":1,"project":{"as":"own","id":1,"name":"n","icon":null}},{"id":2,"project":{"as":"shared","name":"m","icon":null}}])"},
      {R"([{"id":1,"project":{"as":"own","id":1,"name":"n"},"project":null}])",
       "err duplicate field `project` at line 1 column 59"},
      {R"([{"id":1,"project":{"as":"own","id":1,"name":"n","x":1}, "id":3}])",
       "err duplicate field `id` at line 1 column 61"},
  };
  for (const auto& [text, outcome] : views_cases) EXPECT_EQ(read<std::vector<View>>(text), outcome) << text;
  // Held, the same values read alike (a held variant's errors have no position).
  for (const auto& [text, outcome] : project_cases) {
    // Positions are stripped from both sides because one table serves both readings, and some of
    // its outcomes have a column.
    const std::string held = read_held<Project>(text);
    // An unclosed object or a trailing comma cannot become a held value, so there is no reading to
    // compare.
    if (held.starts_with("parse ")) continue;  // not a JSON text at all
    EXPECT_EQ(testing::without_position(held), testing::without_position(std::string(outcome))) << text;
  }
}

// Members beside a tag are held, so they are read (and counted) in full.
TEST(JsonTagged, MembersBesideATagAreHeld) {
  // Two hundred levels are well past the limit, so whether such a member is refused shows whether
  // it was held or merely skipped.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The brackets start at column 31 and the 127th is at column 157. With the object around them it
  // opens the 128th level, where holding fails.
  EXPECT_EQ(read<Project>(R"({"as":"shared","name":"a","x":)" + deep + "}"),
            "err recursion limit exceeded at line 1 column 157");
  // View has no tag of its own, so its unknown members are skipped, and the same depth passes.
  EXPECT_EQ(read<View>(R"({"id":1,"x":)" + deep + "}"), R"(ok {"id":1,"project":null})");
  // Held texts live in wiping containers, like the token read from them.
  auto cb = decode<Callback>(R"({"token":"secret","status":"signed_in","user":{"id":1,"email":"e"}})");
  // Must stop the test on failure: the next line reads through the result.
  ASSERT_TRUE(cb);
  EXPECT_EQ(std::get<Session>(cb->value).token.view(), "secret");
  // Checked at compile time, because comparing the token's characters would also succeed with a
  // plain string.
  static_assert(std::is_same_v<decltype(Session::token), SecretString>);
}

constexpr std::string_view kNonce = "AAAAAAAAAAAAAAAA";  // 12 zero bytes
// The value of `v` is inserted as text, so a test can pass "-1", which its unsigned type could not
// hold. Members are in declared order, so the same text also serves as expected output. With the
// default it is 58 bytes long, and the columns in the fault tests depend on that.
std::string sealed_json(std::string_view v = "1") {
  return R"({"v":)" + std::string(v) + R"(,"nonce":")" + std::string(kNonce) + R"(","ciphertext":"3q2+7w=="})";
}

TEST(JsonTagged, ContentBeforeOrAfterItsTag) {
  const std::string owner = R"(ok {"wrap":"owner","key":)" + sealed_json() + "}";
  // When `key` comes before `wrap`, the content must be held until the tag says what to read it
  // as. Unknown members may stand before, between and after the two. In the last text
  // `ephemeral_public` is inside the content, but the tag says "owner", so it is skipped as
  // unknown to Sealed; the tag decides, not the shape of the content.
  const std::string texts[] = {
      R"({"wrap":"owner","key":)" + sealed_json() + "}",
      R"({"key":)" + sealed_json() + R"(,"wrap":"owner"})",
      R"({"a":1,"key":)" + sealed_json() + R"(,"b":[[]],"wrap":"owner","c":{}})",
      R"(["owner",)" + sealed_json() + "]",
      R"({"wrap":"owner","key":{"ephemeral_public":"AA==","v":1,"nonce":")" + std::string(kNonce) +
          R"(","ciphertext":"3q2+7w=="}})",
  };
  for (const auto& text : texts) {
    // The position-free outcome lets one expected text serve both readings.
    EXPECT_EQ(read<WrappedKey>(text), owner) << text;
    EXPECT_EQ(read_held<WrappedKey>(text), owner) << text;
  }
  // Inside the content the inline members stay flat: `v`, `nonce` and `ciphertext` are beside
  // `ephemeral_public`. The text follows the written order, so it can be compared with the output
  // as it is.
  const std::string box =
      R"({"ephemeral_public":"AQID","v":1,"nonce":")" + std::string(kNonce) + R"(","ciphertext":""})";
  EXPECT_EQ(read<WrappedKey>(R"({"key":)" + box + R"(,"wrap":"shared"})"), R"(ok {"wrap":"shared","key":)" + box + "}");
}

TEST(JsonTagged, TagAndContentFaults) {
  const std::string s = sealed_json();
  // Where a content fault is placed depends on the order. With the tag first, the content is read
  // in place and the -1 is found at column 29. With the content first, it is read once the tag has
  // ended, so the same fault is at column 81. The missing `wrap` is at column 66: 7 bytes, 58 of
  // content and the closing brace. An empty array is a wrong length here, where an internally
  // tagged record reports its tag as missing.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"key":)" + s + "}", "err missing field `wrap` at line 1 column 66"},
      {"{}", "err missing field `wrap` at line 1 column 2"},
      {R"({"wrap":"owner"})", "err missing field `key` at line 1 column 16"},
      {R"({"wrap":"Owner","key":)" + s + "}",
       "err unknown variant `Owner`, expected `shared` or `owner` at line 1 column 15"},
      {R"({"wrap":1,"key":)" + s + "}",
       "err invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"([1,)" + s + "]", "err invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {"[]", "err invalid length 0, expected adjacently tagged enum WrappedKey at line 1 column 2"},
      {R"(["owner"])", "err invalid length 1, expected adjacently tagged enum WrappedKey at line 1 column 9"},
      {R"(["owner",)" + s + ",1]", "err trailing characters at line 1 column 69"},
      {R"({"wrap":"owner","wrap":"owner"})", "err duplicate field `wrap` at line 1 column 22"},
      {R"({"key":)" + s + R"(,"wrap":"owner","key":2})", "err duplicate field `key` at line 1 column 86"},
      // Content held until its tag is read when the tag comes, so it fails first.
      {R"({"key":1,"wrap":"owner","key":2})",
       "err invalid type: integer `1`, expected struct Sealed at line 1 column 23"},
      {"5", "err invalid type: integer `5`, expected adjacently tagged enum WrappedKey at line 1 column 1"},
      {R"({"wrap":"shared","key":)" + s + "}", "err missing field `ephemeral_public` at line 1 column 81"},
      {R"({"wrap":"owner","key":)" + sealed_json("-1") + "}",
       "err invalid value: integer `-1`, expected u32 at line 1 column 29"},
      // Content held until its tag: its fault is placed where the tag ended.
      {R"({"key":)" + sealed_json("-1") + R"(,"wrap":"owner"})",
       "err invalid value: integer `-1`, expected u32 at line 1 column 81"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read<WrappedKey>(text), outcome) << text;
}

TEST(JsonTagged, InlineMembersStandBesideTheRecordsOwn) {
  const std::string n(kNonce);
  // This is the written order: the record's own member, then the inline ones as Sealed declares
  // them. The first check reads the same members shuffled and must give this text back.
  const std::string good = R"({"ephemeral_public":"AQID","v":2,"nonce":")" + n + R"(","ciphertext":"AA=="})";
  EXPECT_EQ(
      read<SealedBox>(R"({"ciphertext":"AA==","x":{"y":[1]},"nonce":")" + n + R"(","ephemeral_public":"AQID","v":2})"),
      "ok " + good);
  EXPECT_EQ(read_held<SealedBox>(good), "ok " + good);
  // A repeat of the record's own `ephemeral_public` is caught at the second name, column 45. A
  // repeated inline `v` ends at column 36 but is reported at 82, the closing brace, when the held
  // members are read. The same holds for the bad Base64 length, placed at column 62. The array
  // form is refused at the opening bracket, column 0.
  const std::pair<std::string, std::string> cases[] = {
      // Its own missing member is named before any of the inline record's; the
      // inline record is read after the object ends, so its faults point there.
      {R"({"nonce":")" + n + R"(","ciphertext":""})", "err missing field `ephemeral_public` at line 1 column 44"},
      {R"({"ephemeral_public":"AQID","v":1,"v":1,"nonce":")" + n + R"(","ciphertext":""})",
       "err duplicate field `v` at line 1 column 82"},
      {R"({"ephemeral_public":"AQID","v":1,"nonce":")" + n + R"("})",
       "err missing field `ciphertext` at line 1 column 60"},
      {R"({"ephemeral_public":"AQID","ephemeral_public":"AQID"})",
       "err duplicate field `ephemeral_public` at line 1 column 45"},
      {R"(["AQID",1,")" + n + R"(",""])", "err invalid type: sequence, expected struct SealedBox at line 1 column 0"},
      {R"({"ephemeral_public":"AQID","v":1,"nonce":"AA","ciphertext":""})",
       "err invalid encoding: base64: Invalid input length. at line 1 column 62"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read<SealedBox>(text), outcome) << text;
  // Members beside inline ones are held, so their depth counts; beside a tag
  // and its content they are skipped.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Dropping the first byte of `good` removes its opening brace, so the deep member can be put in
  // front. The brackets start at column 6 and the 127th, at column 132, exceeds the limit.
  EXPECT_EQ(read<SealedBox>(R"({"x":)" + deep + "," + good.substr(1)),
            "err recursion limit exceeded at line 1 column 132");
  // The same member passes here, since a name that is neither the tag nor the content is skipped,
  // not held.
  EXPECT_EQ(read<WrappedKey>(R"({"x":)" + deep + R"(,"wrap":"owner","key":)" + sealed_json() + "}"),
            R"(ok {"wrap":"owner","key":)" + sealed_json() + "}");
  // A Sealed alone does take the array form.
  EXPECT_EQ(read<Sealed>(R"([1,")" + n + R"(","AA=="])"), R"(ok {"v":1,"nonce":")" + n + R"(","ciphertext":"AA=="})");
}

// The page's project choice: read from its already parsed arguments.
TEST(JsonTagged, PageProjectAssignment) {
  // A unit variant takes no content or null in the object form, and refuses 3 as not a unit. The
  // array form still needs both places, so `["clear"]` fails with length 1. These lengths include
  // the tag, so `["set",5,6]` is 3, unlike an internally tagged array, which counts after it. With
  // three variants the unknown-name error says "expected one of" and lists them all.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"project_id":3,"action":"set"})", R"(ok {"action":"set","project_id":3})"},
      {R"({"action":"set","project_id":-3,"x":[1]})", R"(ok {"action":"set","project_id":-3})"},
      {R"({"action":"keep"})", R"(ok {"action":"keep"})"},
      {R"({"action":"clear","project_id":null})", R"(ok {"action":"clear"})"},
      {R"(["clear",null])", R"(ok {"action":"clear"})"},
      {R"(["set",12])", R"(ok {"action":"set","project_id":12})"},
      {R"({"action":"set"})", "err missing field `project_id`"},
      {R"({"project_id":7})", "err missing field `action`"},
      {R"({"action":"keep","project_id":3})", "err invalid type: integer `3`, expected unit"},
      {R"({"action":"Keep"})", "err unknown variant `Keep`, expected one of `keep`, `clear`, `set`"},
      {R"({"action":"move"})", "err unknown variant `move`, expected one of `keep`, `clear`, `set`"},
      {R"({"action":"set","project_id":7.0})", "err invalid type: floating point `7.0`, expected i64"},
      {R"({"action":"set","project_id":9223372036854775808})",
       "err invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"action":"set","project_id":"3"})", "err invalid type: string \"3\", expected i64"},
      {R"(["clear"])", "err invalid length 1, expected adjacently tagged enum ProjectAssignment"},
      {R"(["set",5,6])", "err invalid length 3, expected fewer elements in array"},
      {"null", "err invalid type: null, expected adjacently tagged enum ProjectAssignment"},
  };
  for (auto [text, outcome] : cases) EXPECT_EQ(read_held<Assignment>(text, Origin::page), outcome) << text;
}

// Written: the tag first, then the variant's members; a unit variant alone.
struct Locked {
  std::string email;
  std::optional<std::string> fingerprint;
  static constexpr auto json_schema() {
    // An empty fingerprint is left out of the output altogether. Fields without this option, such
    // as `icon` in the projects above, are written as null.
    return variant_record("SessionInfo::Locked", field("email", &Locked::email),
                          field("fingerprint", &Locked::fingerprint, skip_if_none));
  }
};
struct Created {
  using json_unit_tag = void;
};
struct Info {
  std::variant<Locked, Profile, Created> value;
  static constexpr auto json_schema() {
    // "unlocked" selects the plain record Profile and "created" a unit, so all three kinds of
    // alternative are written through one tag.
    return internally_tagged("SessionInfo", "state", &Info::value, "locked", "unlocked", "created");
  }
};

TEST(JsonTagged, WritingPutsTheTagFirst) {
  // Writing does not depend on how a value was read: the tag leads even though the reader accepts
  // it elsewhere, and this is the order that can be read straight from the bytes.
  EXPECT_EQ(to_string(Info{Locked{"a@b", std::nullopt}}), R"({"state":"locked","email":"a@b"})");
  EXPECT_EQ(to_string(Info{Locked{"a@b", "ab-cd"}}), R"({"state":"locked","email":"a@b","fingerprint":"ab-cd"})");
  EXPECT_EQ(to_string(Info{Profile{5, "e"}}), R"({"state":"unlocked","id":5,"email":"e"})");
  EXPECT_EQ(to_string(Info{Created{}}), R"({"state":"created"})");
  // Reading is looser than writing for a unit: other members are skipped, and writing it back
  // leaves the tag alone.
  EXPECT_EQ(read<Info>(R"({"state":"created","anything":[1]})"), R"(ok {"state":"created"})");
  // A unit writes no `project_id` at all, not a null one, and the reader accepts that form for it.
  // The number on the next line is written directly under that name, with no object around it.
  EXPECT_EQ(to_string(Assignment{Keep{}}), R"({"action":"keep"})");
  EXPECT_EQ(to_string(Assignment{std::int64_t{12}}), R"({"action":"set","project_id":12})");
}

}  // namespace
}  // namespace zorvic::json
