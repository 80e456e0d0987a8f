// Reading the page's arguments: the refusal texts, optional keys, integer
// kinds, and the argument records in their object and positional forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/desktop/command_args.hpp"

namespace zorvic::desktop {
namespace {

using client::ConfirmedKey;
using client::CrashKind;
using client::FieldInput;
using client::Screen;
using client::SecretForm;

// The key and command are the fixed ones read_a uses, so this opening is the same for every type
// and the tables below need to hold only what follows it.
constexpr std::string_view kPrefix = "invalid args `a` for command `cmd`: ";

// Reads key "a" of `args` as T: the value, or the refusal text.
template <class T>
Result<T, std::string> read_a(std::string_view args) {
  // Parsing reports no error of its own here: whatever is wrong with the text shows at read(), and
  // refusal() then holds the message. T has to be default constructible, as `out` exists before
  // the read.
  CommandArgs parsed = CommandArgs::parse("cmd", args);
  T out{};
  if (!parsed.read("a", out)) return Err(parsed.refusal());
  return out;
}

// The detail after the refusal's prefix, or "" when the read succeeded.
template <class T>
std::string detail_of(std::string_view args) {
  auto r = read_a<T>(args);
  if (r) return "";
  const std::string& text = r.error();
  // A refusal with another opening fails the test here but does not stop it, so the detail is
  // still cut and compared.
  EXPECT_EQ(text.substr(0, kPrefix.size()), kPrefix) << text;
  // substr throws when its start lies past the end, hence the min: the prefix has 36 characters,
  // and a text of 10 is cut at 10 and gives "".
  return text.substr(std::min(text.size(), kPrefix.size()));
}

// Keys are matched by exact case, so "Length" does not stand in for "length". The whole message is
// compared because its key and command differ from those detail_of expects.
TEST(CommandArgs, AMissingKeyNamesTheKeyAndTheCommand) {
  CommandArgs args = CommandArgs::parse("generate_password", R"({"symbols":true,"Length":20})");
  std::uint64_t length = 0;
  ASSERT_FALSE(args.read("length", length));
  EXPECT_EQ(args.refusal(),
            "invalid args `length` for command `generate_password`: command generate_password missing required key "
            "length");
}

TEST(CommandArgs, ArgumentsThatAreNoObjectHaveNoKeys) {
  // Two of these are not complete JSON ("" and the cut-off object), the others are valid JSON of
  // another kind. All act like an object without keys: a required read fails, an optional one
  // succeeds with none.
  for (std::string_view text : {"", "null", "[1]", "{\"a\":", "7"}) {
    CommandArgs args = CommandArgs::parse("cmd", text);
    std::string a;
    EXPECT_FALSE(args.read("a", a)) << text;
    std::optional<std::string> b;
    EXPECT_TRUE(args.read("a", b)) << text;
    EXPECT_EQ(b, std::nullopt);
  }
}

TEST(CommandArgs, OptionalKeysReadAbsentAndNullAsNone) {
  EXPECT_EQ(*read_a<std::optional<std::string>>("{}"), std::nullopt);
  EXPECT_EQ(*read_a<std::optional<std::string>>(R"({"a":null})"), std::nullopt);
  EXPECT_EQ(*read_a<std::optional<std::string>>(R"({"a":"x"})"), std::optional<std::string>("x"));
  // Optional covers only absence and null. A present value of the wrong type is refused with the
  // inner type's name, u32, and no mention of its being optional.
  EXPECT_EQ(detail_of<std::optional<std::uint32_t>>(R"({"a":"abc"})"), "invalid type: string \"abc\", expected u32");
  // A required text does not take null.
  EXPECT_EQ(detail_of<std::string>(R"({"a":null})"), "invalid type: null, expected a string");
}

// Puts each JSON value to three integer kinds, with rows on both sides of the limits. For instance
// 4294967296 is one past the largest u32, so only that column has a refusal, while
// 9223372036854775808 is one past the largest i64 and fits u64 alone.
TEST(CommandArgs, IntegerKindsKeepTheirRanges) {
  struct Case {
    const char* args;
    std::string i64, u64, u32;  // the refusal detail per kind; "" reads
  };
  // A whole number outside the range is an "invalid value"; anything else is an "invalid type".
  // 5.0 is of the second sort: how the number is written decides, not that it equals 5. The text
  // "5" is not converted either.
  const std::vector<Case> cases = {
      {R"({"a":0})", "", "", ""},
      {R"({"a":4294967295})", "", "", ""},
      {R"({"a":4294967296})", "", "", "invalid value: integer `4294967296`, expected u32"},
      {R"({"a":9223372036854775807})", "", "", "invalid value: integer `9223372036854775807`, expected u32"},
      {R"({"a":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64", "",
       "invalid value: integer `9223372036854775808`, expected u32"},
      {R"({"a":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64", "",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"a":-1})", "", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u32"},
      {R"({"a":-9223372036854775808})", "", "invalid value: integer `-9223372036854775808`, expected u64",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {R"({"a":3.5})", "invalid type: floating point `3.5`, expected i64",
       "invalid type: floating point `3.5`, expected u64", "invalid type: floating point `3.5`, expected u32"},
      {R"({"a":5.0})", "invalid type: floating point `5.0`, expected i64",
       "invalid type: floating point `5.0`, expected u64", "invalid type: floating point `5.0`, expected u32"},
      {R"({"a":"5"})", "invalid type: string \"5\", expected i64", "invalid type: string \"5\", expected u64",
       "invalid type: string \"5\", expected u32"},
      {R"({"a":true})", "invalid type: boolean `true`, expected i64", "invalid type: boolean `true`, expected u64",
       "invalid type: boolean `true`, expected u32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail_of<std::int64_t>(c.args), c.i64) << c.args;
    EXPECT_EQ(detail_of<std::uint64_t>(c.args), c.u64) << c.args;
    EXPECT_EQ(detail_of<std::uint32_t>(c.args), c.u32) << c.args;
  }
  // The table shows only that the extremes are accepted; these two check the values that arrive.
  // The largest u64 has no exact double, so a reader going through floating point would fail here.
  EXPECT_EQ(*read_a<std::int64_t>(R"({"a":-9223372036854775808})"), INT64_MIN);
  EXPECT_EQ(*read_a<std::uint64_t>(R"({"a":18446744073709551615})"), UINT64_MAX);
}

TEST(CommandArgs, BytesListsAndBooleans) {
  // 0 and 255 are the two ends of a byte; 256 in the next check is the first value beyond them,
  // and it refuses the whole list even though the 1 before it is fine.
  EXPECT_EQ(*read_a<std::vector<std::uint8_t>>(R"({"a":[0,137,255]})"), (std::vector<std::uint8_t>{0, 137, 255}));
  EXPECT_EQ(detail_of<std::vector<std::uint8_t>>(R"({"a":[1,256]})"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(detail_of<std::vector<std::uint8_t>>(R"({"a":"iVBO"})"),
            "invalid type: string \"iVBO\", expected a sequence");
  // An empty list is a value and reads as one, whereas null is refused: a list has no implied
  // default of its own.
  EXPECT_EQ(*read_a<std::vector<std::string>>(R"({"a":[]})"), std::vector<std::string>{});
  EXPECT_EQ(detail_of<std::vector<std::string>>(R"({"a":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(detail_of<std::vector<std::string>>(R"({"a":["x",1]})"), "invalid type: integer `1`, expected a string");
  // Neither the text "true" nor the number 1 is taken for a boolean; the page has to send a JSON
  // true or false.
  EXPECT_EQ(detail_of<bool>(R"({"a":"true"})"), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(detail_of<bool>(R"({"a":1})"), "invalid type: integer `1`, expected a boolean");
}

// Only name and username have to be given in the object form. An unknown key ("color") is passed
// over, a missing text becomes empty, a missing password none, and a missing project means keep.
TEST(SecretFormArgument, ObjectFormFillsWhatIsLeftOut) {
  auto form = read_a<SecretForm>(R"({"a":{"name":"a","username":"b","color":"red"}})");
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(form->name, "a");
  EXPECT_EQ(form->username.view(), "b");
  EXPECT_EQ(form->password, std::nullopt);
  EXPECT_EQ(form->url.view(), "");
  EXPECT_EQ(form->notes.view(), "");
  EXPECT_TRUE(form->fields.empty());
  EXPECT_EQ(form->project, api::ProjectAssignment::keep());

  // The keys come in another order than the positional form uses, with name last. Within project,
  // "project_id" precedes "action", so the id is met before it is known which action it belongs
  // to.
  auto full = read_a<SecretForm>(
      R"({"a":{"project":{"project_id":7,"action":"set"},"fields":[{"label":"pin","value":"1234","secret":true},)"
      R"({"id":"ab12","label":"kept","value":null}],"notes":"n","url":"https://x.example","password":" pw ",)"
      R"("username":"u","name":" spaced "}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->name, " spaced ");  // taken unchanged
  ASSERT_TRUE(full->password);
  EXPECT_EQ(full->password->view(), " pw ");
  EXPECT_EQ(full->url.view(), "https://x.example");
  EXPECT_EQ(full->project, api::ProjectAssignment::set(7));
  ASSERT_EQ(full->fields.size(), 2u);
  EXPECT_EQ(full->fields[0].id, std::nullopt);
  EXPECT_EQ(full->fields[0].label.view(), "pin");
  ASSERT_TRUE(full->fields[0].value);
  EXPECT_EQ(full->fields[0].value->view(), "1234");
  EXPECT_TRUE(full->fields[0].secret);
  EXPECT_EQ(full->fields[1].id, std::optional<std::string>("ab12"));
  EXPECT_EQ(full->fields[1].value, std::nullopt);  // keep the stored value
  EXPECT_FALSE(full->fields[1].secret);

  // For the password, null and a missing key mean the same. Username differs: the refusals below
  // include a null one.
  auto null_password = read_a<SecretForm>(R"({"a":{"name":"a","username":"b","password":null}})");
  ASSERT_TRUE(null_password);
  EXPECT_EQ(null_password->password, std::nullopt);
}

TEST(SecretFormArgument, Refusals) {
  struct Case {
    const char* form;
    const char* detail;
  };
  // With several fields missing, the first in the record's order is named: {"notes":"n"} lacks
  // name and username and reports name. A default stands in for a missing key only, so null for
  // fields or project is refused. The action "keep" takes no id, and a 5 there is refused as
  // "expected unit". A list of two stops before the password and is too short; eight is one more
  // than the record's seven.
  const std::vector<Case> cases = {
      {R"({"name":"a"})", "missing field `username`"},
      {R"({"notes":"n"})", "missing field `name`"},
      {R"({"name":"a","username":"b","fields":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"a","username":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","username":"b","fields":[{"value":"v"}]})", "missing field `label`"},
      {R"({"name":"a","username":"b","project":{"action":"set"}})", "missing field `project_id`"},
      {R"({"name":"a","username":"b","project":{"action":"move"}})",
       "unknown variant `move`, expected one of `keep`, `clear`, `set`"},
      {R"({"name":"a","username":"b","project":{"project_id":7}})", "missing field `action`"},
      {R"({"name":"a","username":"b","project":{"action":"set","project_id":7.0}})",
       "invalid type: floating point `7.0`, expected i64"},
      {R"({"name":"a","username":"b","project":{"action":"set","project_id":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","username":"b","project":{"action":"keep","project_id":5}})",
       "invalid type: integer `5`, expected unit"},
      {R"({"name":"a","username":"b","project":null})",
       "invalid type: null, expected adjacently tagged enum ProjectAssignment"},
      {R"(["a","b"])", "invalid length 2, expected struct SecretForm with 7 elements"},
      {R"(["a","b",null,"","",[],{"action":"keep"},"extra"])", "invalid length 8, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct SecretForm"},
      {R"(null)", "invalid type: null, expected struct SecretForm"},
  };
  for (const Case& c : cases) {
    // Each form is wrapped as the value of key "a", so the expected texts start after the common
    // prefix.
    EXPECT_EQ(detail_of<SecretForm>(std::string(R"({"a":)") + c.form + "}"), c.detail) << c.form;
  }
}

// The order is name, username, password, url, notes, fields, project. Three elements are enough,
// the rest taking their defaults, but the password's place must be filled, if only with null.
TEST(SecretFormArgument, PositionalForms) {
  auto short_form = read_a<SecretForm>(R"({"a":["a","b",null]})");
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(short_form->name, "a");
  EXPECT_EQ(short_form->password, std::nullopt);
  EXPECT_EQ(short_form->project, api::ProjectAssignment::keep());

  // Positions nest: the field is id, label and value with its secret flag left out, and the
  // project is an action followed by its id, null for clear.
  auto full = read_a<SecretForm>(R"({"a":["a","b","p","u","n",[[null,"l",null]],["clear",null]]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->project, api::ProjectAssignment::clear());
  ASSERT_EQ(full->fields.size(), 1u);
  EXPECT_EQ(full->fields[0].label.view(), "l");

  // The two forms can be mixed: an object may stand at a position inside a list. For "clear", a
  // null project_id is accepted like an absent one.
  auto clear_object = read_a<SecretForm>(R"({"a":["a","b",null,"","",[],{"action":"clear","project_id":null}]})");
  ASSERT_TRUE(clear_object) << clear_object.error();
  EXPECT_EQ(clear_object->project, api::ProjectAssignment::clear());

  // A field's value may be missing in the object form but not in the positional one, so two
  // elements are too few. The message gives the full count of 4, although 3 were enough above.
  EXPECT_EQ(detail_of<SecretForm>(R"({"a":["a","b",null,"","",[[null,"l"]]]})"),
            "invalid length 2, expected struct FieldInput with 4 elements");
}

// The label is the one required key. As with lists, a default does not extend to null: a missing
// secret reads as false, a null one is refused.
TEST(FieldInputArgument, OnlyALabelIsANewFieldWithoutValue) {
  auto f = read_a<FieldInput>(R"({"a":{"label":"x"}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, std::nullopt);
  EXPECT_EQ(f->label.view(), "x");
  EXPECT_EQ(f->value, std::nullopt);
  EXPECT_FALSE(f->secret);
  EXPECT_EQ(detail_of<FieldInput>(R"({"a":"x"})"), "invalid type: string \"x\", expected struct FieldInput");
  EXPECT_EQ(detail_of<FieldInput>(R"({"a":{"label":"x","secret":null}})"), "invalid type: null, expected a boolean");
}

TEST(ConfirmedKeyArgument, ListsAndTheOptionalTypedFingerprint) {
  auto empty = read_a<std::vector<ConfirmedKey>>(R"({"a":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // One list may hold both forms. The third key has just two elements and still reads: the typed
  // fingerprint may be left off the end, unlike a field's value or a form's password.
  auto keys = read_a<std::vector<ConfirmedKey>>(R"({"a":[{"user_id":4,"public_key":"k1"},[5,"k2","ab-cd"],[6,"k3"]]})");
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0].user_id, 4);
  EXPECT_EQ((*keys)[0].typed_fingerprint, std::nullopt);
  EXPECT_EQ((*keys)[1].public_key, "k2");
  EXPECT_EQ((*keys)[1].typed_fingerprint, std::optional<std::string>("ab-cd"));
  EXPECT_EQ((*keys)[2].typed_fingerprint, std::nullopt);

  // The first element that fails ends the reading with its error.
  EXPECT_EQ(detail_of<std::vector<ConfirmedKey>>(R"({"a":[{"user_id":4,"public_key":"k"},{"user_id":5}]})"),
            "missing field `public_key`");
  // The inner list has a user id and no public key. The message says 3 elements, the full record,
  // though two would have been accepted.
  EXPECT_EQ(detail_of<std::vector<ConfirmedKey>>(R"({"a":[[1]]})"),
            "invalid length 1, expected struct ConfirmedKey with 3 elements");
  EXPECT_EQ(detail_of<std::vector<ConfirmedKey>>(R"({"a":null})"), "invalid type: null, expected a sequence");
}

// Names are matched by exact case, and a refusal lists the accepted ones. A name may also come as
// an object with that name as its single key and null as the value.
TEST(NameSetArguments, ScreensAndCrashKinds) {
  EXPECT_EQ(*read_a<Screen>(R"({"a":"vault"})"), Screen::vault);
  EXPECT_EQ(*read_a<Screen>(R"({"a":{"vault":null}})"), Screen::vault);
  EXPECT_EQ(*read_a<Screen>(R"({"a":"sharing"})"), Screen::sharing);
  EXPECT_EQ(detail_of<Screen>(R"({"a":"Vault"})"),
            "unknown variant `Vault`, expected one of `sign_in`, `lock`, `vault`, `secret_detail`, `editor`, "
            "`sharing`, `invitations`, `projects`, `account`, `import`, `export`");
  // Two keys would name two screens, so the object is refused as a whole, even though both names
  // are known.
  EXPECT_EQ(detail_of<Screen>(R"({"a":{"vault":null,"lock":null}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(detail_of<Screen>(R"({"a":5})"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(*read_a<CrashKind>(R"({"a":"javascript"})"), CrashKind::javascript);
  EXPECT_EQ(*read_a<CrashKind>(R"({"a":"ios_signal"})"), CrashKind::ios_signal);
  EXPECT_EQ(detail_of<CrashKind>(R"({"a":"JavaScript"})"),
            "unknown variant `JavaScript`, expected one of `native_panic`, `android_crash`, `javascript`, "
            "`ios_signal`");
}

}  // namespace
}  // namespace zorvic::desktop
