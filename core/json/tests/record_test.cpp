// Plain records: presence rules, the object and array forms, the decoders, and
// reading the same texts from held values.
#include <string>

#include <gtest/gtest.h>

#include "outcome.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::json {
namespace {

// The zeros here are C++ initial values, not a licence to omit members: none of the three fields
// is marked defaulted, so each must be in the text. Caps nests this record, and
// `{"secrets":1,"projects":-2}` there fails on `pending_invites` rather than reading it as 0.
struct Quotas {
  std::int64_t secrets = 0;
  std::int64_t projects = 0;
  std::int64_t pending_invites = 0;
  static constexpr auto json_schema() {
    using T = Quotas;
    return record("AccountQuotas", field("secrets", &T::secrets), field("projects", &T::projects),
                  field("pending_invites", &T::pending_invites));
  }
};

// Four required flags, then defaulted ones.
struct Caps {
  bool password_sign_in = false;
  bool google_sign_in = false;
  bool registration_token_required = false;
  bool registration_closed = false;
  bool device_sign_in = false;
  // Absent quotas leave the optional empty, and it is written back as null. Quotas that are
  // present must be complete, since being defaulted here does not loosen the rules of the nested
  // record.
  std::optional<Quotas> quotas;
  bool read_only = false;
  static constexpr auto json_schema() {
    using T = Caps;
    // Order matters here: the array form fills members by their place in this list, and a
    // missing-member error names the first one in it. The defaulted members come last, so
    // `[true,false,true,false]` is complete with four of seven places.
    return record(
        "Capabilities", field("password_sign_in", &T::password_sign_in), field("google_sign_in", &T::google_sign_in),
        field("registration_token_required", &T::registration_token_required),
        field("registration_closed", &T::registration_closed), field("device_sign_in", &T::device_sign_in, defaulted),
        field("quotas", &T::quotas, defaulted), field("read_only", &T::read_only, defaulted));
  }
};

// Required members, a defaulted boolean that is true when absent, an optional
// member whose place the array form must fill, and a defaulted optional one.
struct Invite {
  std::int64_t id = 0;
  std::string email;
  // The initial value is true, unlike a plain bool's false, so a test can tell that an absent
  // defaulted member keeps the value the struct gives it.
  bool password_login = true;
  // Not marked defaulted, yet an object may leave it out because it is optional. The array form is
  // stricter: without this place `[1,"a@b",false]` fails, while the defaulted `note` after it may
  // be missing.
  std::optional<std::string> project;
  std::optional<std::string> note;
  static constexpr auto json_schema() {
    using T = Invite;
    return record("InviteView", field("id", &T::id), field("email", &T::email),
                  field("password_login", &T::password_login, defaulted), field("project", &T::project),
                  field("note", &T::note, defaulted));
  }
};

// "defaulted to 900, null means none".
struct Lock {
  // Absent and null must stay apart here: `{}` keeps 900, an explicit null empties the optional,
  // and 3 replaces it.
  std::optional<std::uint64_t> idle_timeout_secs = 900;
  bool lock_on_blur = false;
  static constexpr auto json_schema() {
    using T = Lock;
    return record("LockSettings", field("idle_timeout_secs", &T::idle_timeout_secs, defaulted),
                  field("lock_on_blur", &T::lock_on_blur, defaulted));
  }
};

struct Strict {
  std::string kind;
  std::vector<std::string> frames;
  static constexpr auto json_schema() {
    using T = Strict;
    // Refusing unknown members is a property of this record; the others in these tests skip them.
    // The error lists the known names, so it changes when a field is added here.
    return record("CrashReport", field("kind", &T::kind), field("frames", &T::frames)).deny_unknown_fields();
  }
};

// One member is enough to check the singular wording "1 element", and it keeps the columns in the
// list and decoder tests easy to count.
struct Single {
  std::int64_t id = 0;
  static constexpr auto json_schema() { return record("Created", field("id", &Single::id)); }
};

using testing::read;
using testing::read_held;
using testing::without_position;

// The outcome is the complete rendering of a reading: "ok " and the value written back as JSON, or
// "err " and the message with its position. Defaulted members therefore appear in it even when the
// text left them out.
struct Case {
  std::string_view text;
  std::string_view outcome;
};

// Reads every case from bytes and from a held value; both must agree (the held
// reading has no positions).
template <class T>
void check(std::initializer_list<Case> cases) {
  // The tables give the outcome with its position once; the held comparison strips that position
  // from the expected text. The input is streamed into both checks so that a failure names its
  // case.
  for (const Case& c : cases) {
    EXPECT_EQ(read<T>(c.text), c.outcome) << c.text;
    EXPECT_EQ(read_held<T>(c.text), without_position(std::string(c.outcome))) << c.text;
  }
}

TEST(JsonRecord, ObjectFormPresenceRules) {
  // A missing member is reported at the brace that closes its own record. In the second case that
  // is column 76, the end of the text; for the incomplete quotas it is column 145, the inner
  // brace, with the outer one at 146. The last case shows that defaulted covers absence but not
  // null: `read_only` is still a plain boolean.
  check<Caps>({
      {R"({"password_sign_in":true,"google_sign_in":false,"registration_token_required":true,"registration_closed":false})",
       R"(ok {"password_sign_in":true,"google_sign_in":false,"registration_token_required":true,"registration_closed":false,"device_sign_in":false,"quotas":null,"read_only":false})"},
      {R"({"password_sign_in":true,"google_sign_in":false,"registration_closed":false})",
       "err missing field `registration_token_required` at line 1 column 76"},
      {"{}", "err missing field `password_sign_in` at line 1 column 2"},
      {R"({"password_sign_in":true,"google_sign_in":true,"registration_token_required":true,"registration_closed":true,"quotas":{"secrets":1,"projects":-2}})",
       "err missing field `pending_invites` at line 1 column 145"},
      {R"({"password_sign_in":true,"google_sign_in":true,"registration_token_required":true,"registration_closed":true,"read_only":null})",
       "err invalid type: null, expected a boolean at line 1 column 125"},
  });
  // Members may come in another order than declared, as the second case shows, but the result is
  // written in declared order. For `{}` several members are missing and `id`, the first declared,
  // is named. A wrong value is placed at its last byte: the 5 given for `project` is at column 33.
  check<Invite>({
      {R"({"id":-4,"email":"a@b","project":null})",
       R"(ok {"id":-4,"email":"a@b","password_login":true,"project":null,"note":null})"},
      {R"({"email":"a@b","id":1,"password_login":false,"note":"n"})",
       R"(ok {"id":1,"email":"a@b","password_login":false,"project":null,"note":"n"})"},
      {R"({"id":1,"email":"a@b","password_login":null})",
       "err invalid type: null, expected a boolean at line 1 column 43"},
      {R"({"id":1,"email":"a@b","project":5})", "err invalid type: integer `5`, expected a string at line 1 column 33"},
      {"{}", "err missing field `id` at line 1 column 2"},
  });
  check<Lock>({
      {"{}", R"(ok {"idle_timeout_secs":900,"lock_on_blur":false})"},
      {R"({"idle_timeout_secs":null})", R"(ok {"idle_timeout_secs":null,"lock_on_blur":false})"},
      {R"({"idle_timeout_secs":3,"lock_on_blur":true})", R"(ok {"idle_timeout_secs":3,"lock_on_blur":true})"},
  });
}

// Lengths in these errors count places from zero up to the first member that cannot do without a
// value. For `[1,"a@b"]` the place of `password_login`, index 2, may be empty because it is
// defaulted, so the reading goes on to `project` at index 3 and reports length 3 although two
// elements were given. The expected number, 5, counts all declared members, defaulted ones
// included.
TEST(JsonRecord, ArrayFormTakesMembersInDeclaredOrder) {
  check<Caps>({
      {"[true,false,true,false]",
       R"(ok {"password_sign_in":true,"google_sign_in":false,"registration_token_required":true,"registration_closed":false,"device_sign_in":false,"quotas":null,"read_only":false})"},
      {"[true,false,true]", "err invalid length 3, expected struct Capabilities with 7 elements at line 1 column 17"},
      {"[]", "err invalid length 0, expected struct Capabilities with 7 elements at line 1 column 2"},
      {"[true,false,true,false,true,[1,2,3],true]",
       R"(ok {"password_sign_in":true,"google_sign_in":false,"registration_token_required":true,"registration_closed":false,"device_sign_in":true,"quotas":{"secrets":1,"projects":2,"pending_invites":3},"read_only":true})"},
  });
  // An optional member that is not defaulted must have its place; the count is
  // the position of the first member without a value.
  check<Invite>({
      {R"([1,"a@b",false,null])", R"(ok {"id":1,"email":"a@b","password_login":false,"project":null,"note":null})"},
      {R"([1,"a@b",false])", "err invalid length 3, expected struct InviteView with 5 elements at line 1 column 15"},
      {R"([1,"a@b"])", "err invalid length 3, expected struct InviteView with 5 elements at line 1 column 9"},
      {R"([1])", "err invalid length 1, expected struct InviteView with 5 elements at line 1 column 3"},
  });
  // Same rule at the smallest size: the empty array stops at index 0, and the message says
  // "element", not "elements".
  check<Single>({
      {"[5]", R"(ok {"id":5})"},
      {"[]", "err invalid length 0, expected struct Created with 1 element at line 1 column 2"},
  });
}

TEST(JsonRecord, ExtraArrayElementsFailWithEachSourcesWording) {
  // Read from bytes, the record stops after its last member and finds the 6 at column 4 where the
  // bracket should be. It cannot give a total length, because the rest has not been read.
  EXPECT_EQ(read<Single>("[5,6]"), "err trailing characters at line 1 column 4");
  // A comma followed by the closing bracket has its own message, placed at the bracket.
  EXPECT_EQ(read<Single>("[5,]"), "err trailing comma at line 1 column 4");
  // A held array knows its size, so the error gives the full count, 2, instead of a position.
  EXPECT_EQ(read_held<Single>("[5,6]"), "err invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(read_held<Quotas>("[1,2,3,4]"), "err invalid length 4, expected 3 elements in sequence");
  // With Origin::page the same fault is worded without the allowed number, so the two held origins
  // need separate expectations.
  EXPECT_EQ(read_held<Quotas>("[1,2,3,4,5]", Origin::page), "err invalid length 5, expected fewer elements in array");
}

TEST(JsonRecord, UnknownMembersAreSkippedWhateverTheyHold) {
  // Names match exactly: `ID`, `Id` and `id ` with a trailing space are all unknown, so they
  // neither set `id` nor count as repeats of it. The skipped values include nesting, an escape and
  // an exponent, because the reader must still find where they end.
  check<Single>({
      {R"({"ID":9,"id":1,"x":{"a":[1,{"b":null}],"c":"\u00e9"},"y":-1.5e3})", R"(ok {"id":1})"},
      {R"({"id":1,"id ":2,"Id":3})", R"(ok {"id":1})"},
  });
  // The fault is raised at the name, before its value: column 40 is the closing quote of `extra`.
  EXPECT_EQ(read<Strict>(R"({"kind":"javascript","frames":[],"extra":1})"),
            "err unknown field `extra`, expected `kind` or `frames` at line 1 column 40");
  EXPECT_EQ(read<Strict>(R"({"kind":"javascript","frames":["a:1"]})"), R"(ok {"kind":"javascript","frames":["a:1"]})");
}

// A repeated member fails before its second value is read: even after a null,
// and even when the second value is malformed.
TEST(JsonRecord, RepeatedMemberFailsBeforeItsSecondValue) {
  // The first case needs a record of which members were seen, kept apart from their values: after
  // `"project":null` the optional is empty, just as if nothing had been read. Column 44 is the
  // closing quote of the second name.
  check<Invite>({
      {R"({"id":1,"email":"a","project":null,"project":"x"})", "err duplicate field `project` at line 1 column 44"},
      {R"({"id":1,"id":2})", "err duplicate field `id` at line 1 column 12"},
  });
  // Kept out of check because `tru` is not JSON: a held value needs the whole text parsed first,
  // while the byte reading stops at column 12, before it gets there.
  EXPECT_EQ(read<Single>(R"({"id":1,"id":tru})"), "err duplicate field `id` at line 1 column 12");
}

TEST(JsonRecord, OtherValuesFailWithTheRecordsExpectedText) {
  // A scalar's fault is placed at its last byte, so null gives column 4 and 5 gives column 1. In
  // the string case the escape is two bytes in the raw text, which makes the closing quote column
  // 5.
  check<Caps>({
      {"null", "err invalid type: null, expected struct Capabilities at line 1 column 4"},
      {"5", "err invalid type: integer `5`, expected struct Capabilities at line 1 column 1"},
      {"-1.5", "err invalid type: floating point `-1.5`, expected struct Capabilities at line 1 column 4"},
      {R"("x\n")", R"(err invalid type: string "x\n", expected struct Capabilities at line 1 column 5)"},
      {"true", "err invalid type: boolean `true`, expected struct Capabilities at line 1 column 4"},
  });
}

TEST(JsonRecord, NumbersFollowTheirTypesRange) {
  // All four members are defaulted so that a text can set one of them and leave the rest at 0.
  struct Ints {
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::uint32_t w = 0;
    std::uint8_t b = 0;
    static constexpr auto json_schema() {
      using T = Ints;
      return record("Ints", field("i", &T::i, defaulted), field("u", &T::u, defaulted), field("w", &T::w, defaulted),
                    field("b", &T::b, defaulted));
    }
  };
  // Builds a one-member object such as `{"i":5}`, checks that bytes and held value agree once
  // positions are stripped, and returns the shared outcome for the caller to compare.
  const auto one = [](std::string_view member, std::string_view number) {
    std::string text = "{\"" + std::string(member) + "\":" + std::string(number) + "}";
    std::string r = without_position(read<Ints>(text));
    EXPECT_EQ(without_position(read_held<Ints>(text)), r) << text;
    return r;
  };
  EXPECT_EQ(one("i", "9223372036854775807"), R"(ok {"i":9223372036854775807,"u":0,"w":0,"b":0})");
  EXPECT_EQ(one("i", "-9223372036854775808"), R"(ok {"i":-9223372036854775808,"u":0,"w":0,"b":0})");
  // One above the signed maximum still fits an unsigned 64-bit integer, so it stays an integer and
  // fails on range, as an invalid value.
  EXPECT_EQ(one("i", "9223372036854775808"), "err invalid value: integer `9223372036854775808`, expected i64");
  // One below the signed minimum fits no 64-bit integer, so it becomes a floating point number and
  // fails on type instead. The message shows the rounded double, not the digits given.
  EXPECT_EQ(one("i", "-9223372036854775809"), "err invalid type: floating point `-9.223372036854776e18`, expected i64");
  // A number written with a fraction or an exponent is floating point even when its value is
  // whole; it is not converted.
  EXPECT_EQ(one("i", "1.0"), "err invalid type: floating point `1.0`, expected i64");
  EXPECT_EQ(one("i", "1e3"), "err invalid type: floating point `1000.0`, expected i64");
  // An integer has no negative zero, so `-0` is taken as floating point and refused.
  EXPECT_EQ(one("i", "-0"), "err invalid type: floating point `-0.0`, expected i64");
  EXPECT_EQ(one("i", "\"5\""), "err invalid type: string \"5\", expected i64");
  EXPECT_EQ(one("u", "18446744073709551615"), R"(ok {"i":0,"u":18446744073709551615,"w":0,"b":0})");
  EXPECT_EQ(one("u", "-1"), "err invalid value: integer `-1`, expected u64");
  // The unsigned type has the same edge one step above its maximum: past 64 bits the fault changes
  // from invalid value to invalid type.
  EXPECT_EQ(one("u", "18446744073709551616"), "err invalid type: floating point `1.8446744073709552e19`, expected u64");
  EXPECT_EQ(one("w", "4294967295"), R"(ok {"i":0,"u":0,"w":4294967295,"b":0})");
  // The narrower types check their own range after the number is read as an integer, so 4294967296
  // and 256 are invalid values, not truncated to 0.
  EXPECT_EQ(one("w", "4294967296"), "err invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(one("w", "-1"), "err invalid value: integer `-1`, expected u32");
  EXPECT_EQ(one("w", "1.5"), "err invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(one("b", "256"), "err invalid value: integer `256`, expected u8");
  EXPECT_EQ(one("b", "true"), "err invalid type: boolean `true`, expected u8");
  // A leading zero breaks JSON's number syntax, so this text has no held form and does not go
  // through `one`. Column 7 is the digit after the zero.
  EXPECT_EQ(read<Ints>(R"({"i":01})"), "err invalid number at line 1 column 7");
}

TEST(JsonRecord, ListsAreArraysNeverNull) {
  // Elements of one list may mix the object and array forms, because the form is chosen per
  // record.
  EXPECT_EQ(read<std::vector<Single>>(R"([{"id":1},[2]])"), R"(ok [{"id":1},{"id":2}])");
  EXPECT_EQ(read<std::vector<Single>>("[]"), "ok []");
  EXPECT_EQ(read<std::vector<Single>>("null"), "err invalid type: null, expected a sequence at line 1 column 4");
  // A map or sequence of the wrong kind is refused at its opening bracket, before that byte is
  // consumed, hence column 0; null is consumed first and gives column 4.
  EXPECT_EQ(read<std::vector<Single>>(R"({"id":1})"), "err invalid type: map, expected a sequence at line 1 column 0");
  // One bad element fails the whole list.
  EXPECT_EQ(read<std::vector<Single>>(R"([{"id":1},{"id":"2"}])"),
            "err invalid type: string \"2\", expected i64 at line 1 column 19");
  EXPECT_EQ(read<std::vector<std::string>>(R"(["a",1])"),
            "err invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(JsonRecord, DecodersOfAnswers) {
  const std::string_view body = R"({"id":3})";
  auto one = decode_body<Single>(body);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->id, 3);
  const std::vector<std::uint8_t> bytes{'[', ']'};
  // Answers may come as raw bytes as well as text; this call covers the byte span.
  auto list = decode_list<Single>(std::span<const std::uint8_t>(bytes));
  // The assertion must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  // A 204 answer is read from the text "null".
  auto twin = decode_body_null<Single>("null");
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error().to_string(), "invalid type: null, expected struct Created at line 1 column 4");
  EXPECT_EQ(twin.error().kind, ErrorKind::invalid_type);
  auto twin_list = decode_list_null<Single>("null");
  ASSERT_FALSE(twin_list);
  EXPECT_EQ(twin_list.error().to_string(), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_TRUE(decode_nothing_null("null"));

  // An empty message stands for success. Blanks around null are accepted, but a second value is
  // not: in `null null` the fault is at column 6, its first byte.
  const std::pair<std::string_view, std::string_view> nothing[] = {
      {" null \n", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected unit at line 1 column 0"},
      {R"("")", "invalid type: string \"\", expected unit at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"null null", "trailing characters at line 1 column 6"},
  };
  for (auto [text, message] : nothing) {
    // A success is turned into an empty string so that both outcomes fit one comparison; the error
    // is read only when there is one.
    auto r = decode_nothing(text);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), message) << text;
  }
}

// The page's arguments arrive parsed into maps: names sorted, the last of a
// repeated name kept, and no positions in the errors.
TEST(JsonRecord, PageArgumentsReadFromTheirMapForm) {
  // The same repeated `id` fails as a duplicate when read from bytes. In the page's map form the
  // second value has already replaced the first, so there is nothing left to detect and 2 is read.
  EXPECT_EQ(read_held<Invite>(R"({"note":"n","id":1,"email":"a","id":2})", Origin::page),
            R"(ok {"id":2,"email":"a","password_login":true,"project":null,"note":"n"})");
  EXPECT_EQ(read_held<Invite>(R"({"email":"a"})", Origin::page), "err missing field `id`");
  // The array form keeps its rule for this origin: `project` at index 3 has no place, so the
  // length is 3 although two elements were given.
  EXPECT_EQ(read_held<Invite>(R"([1,"a"])", Origin::page),
            "err invalid length 3, expected struct InviteView with 5 elements");
  EXPECT_EQ(read_held<Invite>(R"([1,"a",true,null,null,6])", Origin::page),
            "err invalid length 6, expected fewer elements in array");
  EXPECT_EQ(read_held<std::int64_t>("5.0", Origin::page), "err invalid type: floating point `5.0`, expected i64");
  EXPECT_EQ(read_held<std::int64_t>("9223372036854775808", Origin::page),
            "err invalid value: integer `9223372036854775808`, expected i64");
  // Without a Base64 option on a field, a byte vector is a plain array of numbers, and its
  // elements are checked against the range 0 to 255.
  EXPECT_EQ(read_held<std::vector<std::uint8_t>>("[0,255]", Origin::page), "ok [0,255]");
  EXPECT_EQ(read_held<std::vector<std::uint8_t>>("[0,256]", Origin::page),
            "err invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace zorvic::json
