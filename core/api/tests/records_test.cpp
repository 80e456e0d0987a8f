// Reading the server's answer records: which members are required, optional or
// defaulted, the tagged records, the texts a 204 answer shows, and the writers
// the page's records reuse.
#include <gtest/gtest.h>

#include "zorvic/api/account.hpp"
#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"

namespace zorvic::api {
namespace {

// A public key as base64 text; the tests read it into a PublicKey and expect the same text back.
const std::string kKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
// The ciphertext here reads as the two bytes 0xde 0xad, which the profile test checks.
const std::string kSealed = R"({"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"3q0="})";
// A Sealed with `ephemeral_public` beside its members rather than around them. Its ciphertext is
// empty on purpose, since an empty text must still read as valid base64 of no bytes.
const std::string kBox = R"({"ephemeral_public":")" + kKey + R"(","v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":""})";

// "ok" or the reading error's text.
template <class T>
std::string outcome(const std::string& text) {
  // Only the error's text is kept, so a case can be compared with a plain string whether it is
  // expected to pass or fail.
  auto r = json::decode<T>(std::string_view(text));
  return r ? "ok" : r.error().to_string();
}
// Reads a record that is expected to be valid. A failure is recorded with the input and the error,
// and a default record is returned so that the test can go on; T must therefore be default
// constructible.
template <class T>
T read(const std::string& text) {
  auto r = json::decode<T>(std::string_view(text));
  EXPECT_TRUE(r.ok()) << text << "\n" << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : T{};
}
// Searching backwards from position 0 can match only at the very start. Comparing by prefix lets
// the cases leave out the tail of an error, such as its line and column.
bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Left without its closing brace, so that a test can append further members before closing the
// object.
const std::string kProfile =
    R"({"id":-3,"email":"a@example.com","public_key":")" + kKey + R"(","encrypted_private_key":)" + kSealed;

// A missing `password_login` counts as true and a missing `google_email` as no address. Null is
// treated differently for the two: it means absence for the optional address but is a type error
// for the flag, because a default covers only a member that is left out.
TEST(AccountRecords, ProfileDefaultsAndRefusals) {
  auto p = read<UserProfile>(kProfile + "}");
  // Ids are signed, and a negative one is read as it stands.
  EXPECT_EQ(p.id, -3);
  EXPECT_TRUE(p.password_login);
  EXPECT_FALSE(p.google_email);
  EXPECT_EQ(p.public_key.to_base64(), kKey);
  EXPECT_EQ(p.encrypted_private_key.ciphertext, (std::vector<std::uint8_t>{0xde, 0xad}));
  EXPECT_FALSE(read<UserProfile>(kProfile + R"(,"google_email":null,"password_login":false})").password_login);
  EXPECT_EQ(*read<UserProfile>(kProfile + R"(,"google_email":"g@gmail.com"})").google_email, "g@gmail.com");
  EXPECT_TRUE(starts(outcome<UserProfile>(kProfile + R"(,"password_login":null})"), "invalid type: null"));
  // The array form: the first four members suffice.
  auto a = read<UserProfile>(R"([7,"e@x",")" + kKey + R"(",)" + kSealed + "]");
  EXPECT_TRUE(a.password_login);
  // Unknown members anywhere, also inside the nested profile.
  auto s = read<SessionResponse>(R"({"future":[1,{"x":2}],"token":"t0k","user":)" + kProfile + R"(,"ID":1}})");
  // The nested profile also carried an `ID` of 1. Member names are matched by exact case, so it is
  // skipped as unknown and `id` stays -3.
  EXPECT_EQ(s.token.view(), "t0k");
  EXPECT_EQ(s.user.id, -3);
}

// The four sign-in flags must be present, while the flags added beside them default to false and
// `quotas` to nothing. In the array form the same rule becomes a minimum length: four elements
// pass and three are refused, although the error names the full count of nine.
TEST(AccountRecords, CapabilitiesRequireTheFourFlagsAndDefaultTheRest) {
  const std::string four =
      R"("password_sign_in":true,"google_sign_in":false,"registration_token_required":true,"registration_closed":false)";
  auto c = read<Capabilities>("{" + four + "}");
  EXPECT_TRUE(c.password_sign_in && c.registration_token_required);
  EXPECT_FALSE(c.device_sign_in || c.project_icons || c.telemetry || c.read_only || c.quotas);
  // Null stands for no quotas, whereas the case with a null `read_only` below is refused, since a
  // boolean has no null form.
  EXPECT_FALSE(read<Capabilities>("{" + four + R"(,"quotas":null})").quotas);
  // Once `quotas` is an object its three members are required, as the case without
  // `pending_invites` shows. The numbers are signed, so -2 passes through unchanged.
  auto q = read<Capabilities>("{" + four + R"(,"quotas":{"secrets":10,"projects":-2,"pending_invites":3}})");
  ASSERT_TRUE(q.quotas);
  EXPECT_EQ(q.quotas->projects, -2);
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"password_sign_in":true,"google_sign_in":false,"registration_closed":false})",
       "missing field `registration_token_required`"},
      {"{" + four + R"(,"quotas":{"secrets":1,"projects":2}})", "missing field `pending_invites`"},
      {"[true,false,true]", "invalid length 3, expected struct Capabilities with 9 elements"},
      {"{" + four + R"(,"read_only":null})", "invalid type: null, expected a boolean"},
  };
  // The outcome is printed on a mismatch, because the loop would otherwise not tell which case
  // failed.
  for (const auto& k : cases)
    EXPECT_TRUE(starts(outcome<Capabilities>(k.text), k.error)) << outcome<Capabilities>(k.text);
  EXPECT_EQ(outcome<Capabilities>("[true,false,true,false]"), "ok");
}

// The protocol numbers are 32-bit and unsigned: 4294967295 is the largest accepted, while -1 and
// 4294967296 are refused as values out of range and not as wrong types. `status` may hold any text
// but may not be missing.
TEST(AccountRecords, HealthNeedsAllThreeMembersAndU32Protocols) {
  EXPECT_EQ(read<Health>(R"({"status":"anything","protocol":4294967295,"min_client_protocol":0})").protocol,
            4294967295u);
  EXPECT_TRUE(starts(outcome<Health>(R"({"protocol":11,"min_client_protocol":4})"), "missing field `status`"));
  EXPECT_TRUE(starts(outcome<Health>(R"({"status":"ok","protocol":-1,"min_client_protocol":4})"), "invalid value"));
  EXPECT_TRUE(
      starts(outcome<Health>(R"({"status":"ok","protocol":4294967296,"min_client_protocol":4})"), "invalid value"));
  EXPECT_TRUE(starts(outcome<Health>(R"({"status":"ok","protocol":11})"), "missing field `min_client_protocol`"));
}

// An answer without a body is handled as the text `null`, and the error must name what the caller
// was waiting for. The position is column 4 because the word has four characters. A list names a
// sequence rather than its element type, and a tagged record calls itself an enum.
TEST(Answers, NullOf204ShowsTheExpectedTextOrIsNothing) {
  struct Case {
    std::string got, text;
  } cases[] = {
      {json::decode_body_null<SecretView>("null").error().to_string(),
       "invalid type: null, expected struct SecretView at line 1 column 4"},
      {json::decode_list_null<SecretView>("null").error().to_string(),
       "invalid type: null, expected a sequence at line 1 column 4"},
      {json::decode_body_null<OAuthCallbackResponse>("null").error().to_string(),
       "invalid type: null, expected internally tagged enum OAuthCallbackResponse at line 1 column 4"},
      {json::decode_body_null<Capabilities>("null").error().to_string(),
       "invalid type: null, expected struct Capabilities at line 1 column 4"},
      {json::decode_body_null<Created>("null").error().to_string(),
       "invalid type: null, expected struct Created at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.text);
  // A caller that expects no content accepts the same null as success.
  EXPECT_TRUE(json::decode_nothing_null("null").ok());
}

// The key's shape depends on `wrap`, which may come after `key`, so the reader has to cope with a
// key whose type is not yet known when it meets it. Tag values are matched by exact case: `owner`
// is known and `Owner` is not.
TEST(SealedRecords, WrappedKeyFormsAndRefusals) {
  auto owner_late_tag = read<WrappedKey>(R"({"key":)" + kSealed + R"(,"x":1,"wrap":"owner"})");
  ASSERT_TRUE(owner_late_tag.is_owner());
  // Writing does not repeat the input's layout: the tag comes first even though it was read last,
  // and the unknown member `x` is gone.
  EXPECT_EQ(json::to_string(owner_late_tag), R"({"wrap":"owner","key":)" + kSealed + "}");
  auto shared = read<WrappedKey>(R"({"wrap":"shared","key":)" + kBox + "}");
  // The accessor gives a null pointer when the other form is held, so this must stop the test
  // before the pointer is used below.
  ASSERT_NE(shared.shared(), nullptr);
  EXPECT_TRUE(shared.shared()->sealed.ciphertext.empty());
  // An owner's key that also carries an ephemeral key is still a Sealed.
  EXPECT_EQ(outcome<WrappedKey>(R"({"wrap":"owner","key":)" + kBox + "}"), "ok");
  // The array form is the tag followed by the key, so both elements are needed; lengths 0 and 1
  // are refused in the cases below.
  EXPECT_EQ(outcome<WrappedKey>(R"(["owner",)" + kSealed + "]"), "ok");
  // The pairs separate a missing tag, a missing key, an unknown tag and a tag of the wrong type. A
  // shared key given as a plain Sealed fails on `ephemeral_public`, which shows that the tag and
  // not the members found selects the form.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"key":)" + kSealed + "}", "missing field `wrap`"},
      {R"({"wrap":"owner"})", "missing field `key`"},
      {R"({"wrap":"Owner","key":)" + kSealed + "}", "unknown variant `Owner`"},
      {R"({"wrap":1,"key":)" + kSealed + "}", "invalid type: integer `1`"},
      {R"({"wrap":"shared","key":)" + kSealed + "}", "missing field `ephemeral_public`"},
      {R"({"wrap":"shared","key":["x"]})", "invalid type: sequence, expected struct SealedBox"},
      {"[]", "invalid length 0"},
      {R"(["owner"])", "invalid length 1"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(starts(outcome<WrappedKey>(c.text), c.error)) << c.text << " -> " << outcome<WrappedKey>(c.text);
}

// The members a secret needs, without the surrounding braces, so that each case can add optional
// members or cut one out.
const std::string kSecretHead = R"("id":12,"name":"Bank","owner_email":"o@x","is_owner":true,"payload":)" + kSealed +
                                R"(,"wrapped_key":{"wrap":"owner","key":)" + kSealed +
                                R"(},"updated_at":"2024-05-01T14:00:00+02:00","key_version":3)";

// Covers the optional `project` and `sharing`, and the tagged project inside a secret, whose `as`
// may stand anywhere among its members.
TEST(SecretRecords, SecretViewPresenceAndProjects) {
  auto bare = read<SecretView>("{" + kSecretHead + "}");
  EXPECT_FALSE(bare.project || bare.sharing);
  // Times are normalised to UTC when formatted: 14:00 at offset +02:00 comes out as 12:00 with a
  // Z.
  EXPECT_EQ(rfc3339::format(bare.updated_at), "2024-05-01T12:00:00Z");
  // Null and a missing member mean the same here. `created_at` is no member of this record, so its
  // text, which is no time at all, does no harm.
  auto nulls = read<SecretView>("{" + kSecretHead + R"(,"project":null,"sharing":null,"created_at":"x"})");
  EXPECT_FALSE(nulls.project || nulls.sharing);

  // The tag follows `name` in this input, so the project's members have to be kept until the form
  // is known.
  auto shared = read<SecretView>("{" + kSecretHead + R"(,"project":{"name":"Work","as":"shared","icon":null,"id":4}})");
  ASSERT_TRUE(shared.project && shared.project->shared());
  EXPECT_EQ(shared.project->shared()->name, "Work");
  // A project of one's own needs its `id`, while a missing `icon` simply leaves it empty.
  auto own = read<SecretView>("{" + kSecretHead + R"(,"project":{"as":"own","id":7,"name":"Work"},)" +
                              R"("sharing":{"members":["m@x"],"invited":[]}})");
  ASSERT_TRUE(own.project && own.project->own());
  EXPECT_EQ(own.project->own()->id, 7);
  EXPECT_FALSE(own.project->own()->icon);
  ASSERT_TRUE(own.sharing);
  EXPECT_EQ(own.sharing->members, std::vector<std::string>{"m@x"});

  // Eight elements, from the id to the key version. The array form is stricter than the object:
  // `project` must be there, at least as null, so nine elements pass and eight fail, while the
  // tenth, `sharing`, may be left off.
  const std::string array8 =
      R"([12,"Bank","o@x",true,)" + kSealed + R"(,{"wrap":"owner","key":)" + kSealed + R"(},"2024-05-01T12:00:00Z",3)";
  EXPECT_EQ(outcome<SecretView>(array8 + ",null]"), "ok");
  // The case for `updated_at` cuts the head just before that member and then adds `key_version`
  // again, so that only the time is missing. A repeated member is refused even when both values
  // are null. An empty array as the project reports a missing tag, unlike an empty array as a
  // wrapped key, which reports its length.
  struct Case {
    std::string text, error;
  } cases[] = {
      {array8 + "]", "invalid length 8, expected struct SecretView with 10 elements"},
      {R"({"name":"x"})", "missing field `id`"},
      {"{" + kSecretHead.substr(0, kSecretHead.find(",\"updated_at\"")) + R"(,"key_version":3})",
       "missing field `updated_at`"},
      {"{" + kSecretHead + R"(,"project":null,"project":null})", "duplicate field `project`"},
      {"{" + kSecretHead + R"(,"sharing":{}})", "missing field `members`"},
      {"{" + kSecretHead + R"(,"project":{"as":"own","name":"W"}})", "missing field `id`"},
      {"{" + kSecretHead + R"(,"project":{"id":1,"name":"W"}})", "missing field `as`"},
      {"{" + kSecretHead + R"(,"project":{"as":"Own","id":1,"name":"W"}})", "unknown variant `Own`"},
      {"{" + kSecretHead + R"(,"project":{"as":1,"name":"W"}})", "invalid type: integer `1`"},
      {"{" + kSecretHead + R"(,"project":"Work"})",
       "invalid type: string \"Work\", expected internally tagged enum SecretProject"},
      {"{" + kSecretHead + R"(,"project":[]})", "missing field `as`"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(starts(outcome<SecretView>(c.text), c.error)) << c.text << "\n -> " << outcome<SecretView>(c.text);
  // In the array form the tag comes first, then the id and the name; the icon at the end may be
  // left off.
  auto arr = read<SecretView>("{" + kSecretHead + R"(,"project":["own",7,"Work"]})");
  EXPECT_EQ(arr.project->own()->id, 7);
}

// A list is read whole or not at all: one record that cannot be read makes the result an error
// instead of a shorter list. An empty array is a valid empty list.
TEST(SecretRecords, OneBadSecretFailsTheWholeList) {
  const std::string good = "{" + kSecretHead + "}";
  const std::string bad = "{" + kSecretHead + R"(,"wrapped_key":{"wrap":"owner"}})";
  EXPECT_EQ(json::decode_list<SecretView>(std::string_view("[" + good + "," + good + "]"))->size(), 2u);
  EXPECT_FALSE(json::decode_list<SecretView>(std::string_view("[" + good + "," + bad + "]")).ok());
  EXPECT_TRUE(json::decode_list<SecretView>(std::string_view("[]"))->empty());
}

// Counts and ids are taken as sent, so an id of 0 and a count of -1 are both read without a range
// check.
TEST(SecretRecords, ProjectsIconsAndNames) {
  auto p = read<ProjectView>(R"({"id":0,"name":"W","secret_count":-1})");
  EXPECT_EQ(p.secret_count, -1);
  EXPECT_FALSE(p.icon);
  EXPECT_TRUE(starts(outcome<ProjectView>(R"({"id":0,"name":"W"})"), "missing field `secret_count`"));
  // Base64 must carry its full padding: the same digits give four bytes with two padding signs and
  // an error with one.
  EXPECT_EQ(read<ProjectIcon>(R"({"hash":"h","png":"iVBORw=="})").png.size(), 4u);
  EXPECT_TRUE(starts(outcome<ProjectIcon>(R"({"hash":"h","png":"iVBORw="})"), "invalid encoding: base64: "));
  EXPECT_TRUE(starts(outcome<ProjectIcon>(R"({"png":""})"), "missing field `hash`"));
  // Here `icon` has to be present, whereas a ProjectView may leave its icon out.
  EXPECT_TRUE(starts(outcome<ProjectIconSet>("{}"), "missing field `icon`"));

  // Three projects give two names. "Work" and "WORK" both become "work", while in the third only
  // the ASCII B is lowered: the two-byte accented capital keeps its bytes, because the folding
  // touches nothing outside A to Z.
  std::vector<ProjectView> list = {{1, "Work", 0, {}}, {2, "WORK", 0, {}}, {3, "\xC3\x89t\xC3\xA9 B", 0, {}}};
  auto names = collect_string_set(std::move(list));
  EXPECT_EQ(names, (std::unordered_set<std::string>{"work", "\xC3\x89t\xC3\xA9 b"}));
}

// Reads the records of the sign-in steps. In the callback answer `status` alone decides the form,
// and members belonging to the other form are ignored as unknown.
TEST(SignInRecords, StartCallbackAndDevice) {
  auto start =
      read<OAuthStartResponse>(R"({"app_secret":"","nonce":"n","client_id":"c","code_challenge":"cc","state":"s"})");
  EXPECT_EQ(start.client_id, "c");
  // An empty text is a valid value for a required member; only leaving the member out is an error,
  // as with `state` below.
  EXPECT_TRUE(start.app_secret.empty());
  EXPECT_TRUE(starts(outcome<OAuthStartResponse>(R"({"client_id":"c","nonce":"n","code_challenge":"x"})"),
                     "missing field `state`"));

  // The status comes after the token and the user, so these must be held until it is known. The
  // stray `ticket` does not turn the answer into a registration.
  auto late =
      read<OAuthCallbackResponse>(R"({"token":"t","user":)" + kProfile + R"(},"status":"signed_in","ticket":"x"})");
  ASSERT_NE(late.signed_in(), nullptr);
  EXPECT_EQ(late.signed_in()->token.view(), "t");
  // The reverse case: a `token` is present, yet the status makes this a registration.
  auto reg =
      read<OAuthCallbackResponse>(R"({"status":"registration_required","token":"t","ticket":"tk","email":"g@x"})");
  ASSERT_NE(reg.registration_required(), nullptr);
  EXPECT_EQ(reg.registration_required()->ticket, "tk");
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"status":"Signed_in"})", "unknown variant `Signed_in`"},
      {R"({"status":null})", "invalid type: null"},
      {"{}", "missing field `status`"},
      {R"({"status":"registration_required","ticket":"tk"})", "missing field `email`"},
      {R"("signed_in")", "invalid type: string \"signed_in\", expected internally tagged enum OAuthCallbackResponse"},
  };
  for (const auto& c : cases) EXPECT_TRUE(starts(outcome<OAuthCallbackResponse>(c.text), c.error)) << c.text;

  // Device ids are signed whole numbers, so -1 is read and 1.5 is refused.
  EXPECT_EQ(read<RegisteredDevice>(R"({"device_id":-1})").device_id, -1);
  EXPECT_FALSE(json::decode<RegisteredDevice>(std::string_view(R"({"device_id":1.5})")).ok());
  // The challenge is a SealedBox, so a plain Sealed without `ephemeral_public` is not enough.
  EXPECT_TRUE(starts(outcome<DeviceChallenge>(R"({"challenge":{"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":""}})"),
                     "missing field `ephemeral_public`"));
  EXPECT_EQ(outcome<DeviceChallenge>(R"({"challenge":)" + kBox + "}"), "ok");
}

// Checks for the sharing records which members may be missing, which may be null, and how the
// array form narrows that.
TEST(SharingRecords, PresenceRules) {
  const std::string invite =
      R"("id":1,"secret_name":"S","inviter_email":"i@x","message":"","created_at":"2024-05-01T12:00:00.250Z")";
  auto v = read<InviteView>("{" + invite + "}");
  EXPECT_FALSE(v.project || v.inviter_public_key);
  // Six elements reach as far as `project`, which must be given at least as null; the inviter's
  // public key after it may be left off. With five elements the project is missing and the array
  // is refused, although the object form above may omit it.
  EXPECT_EQ(outcome<InviteView>(R"([1,"S","i@x","","2024-05-01T12:00:00Z",null])"), "ok");
  EXPECT_TRUE(starts(outcome<InviteView>(R"([1,"S","i@x","","2024-05-01T12:00:00Z"])"), "invalid length 5"));
  EXPECT_TRUE(starts(
      outcome<InviteView>(R"({"id":1,"secret_name":"S","inviter_email":"i@x","created_at":"2024-05-01T12:00:00Z"})"),
      "missing field `message`"));
  EXPECT_TRUE(starts(outcome<Member>(R"({"user_id":1,"email":"m","public_key":")" + kKey + R"("})"),
                     "missing field `sees_project`"));
  // This key is well-formed base64, but its second padding sign makes it 31 bytes instead of 32,
  // so the error comes from the length check and not from the decoding.
  EXPECT_TRUE(starts(
      outcome<Member>(
          R"({"user_id":1,"email":"m","public_key":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==","sees_project":true})"),
      "invalid encoding: public key must be 32 bytes"));
  // Empty lists are fine, but both members must be present: a missing list is not taken as empty.
  EXPECT_TRUE(read<AccessView>(R"({"members":[],"invites":[]})").members.empty());
  EXPECT_TRUE(starts(outcome<AccessView>(R"({"members":[]})"), "missing field `invites`"));
  EXPECT_FALSE(read<PendingInvite>(R"({"id":2,"email":"p@x","created_at":null})").created_at);
  // The two numbers have different ranges: `cancelled_invites` is unsigned and refuses -1, while
  // `key_version` is signed and accepts it.
  EXPECT_TRUE(starts(outcome<RevokeAccessResponse>(R"({"cancelled_invites":-1,"key_version":1})"), "invalid value"));
  EXPECT_EQ(read<RevokeAccessResponse>(R"({"cancelled_invites":2,"key_version":-1})").key_version, -1);
  // Surplus is judged by form: an unknown member in an object is skipped, but an element too many
  // in an array, as in `[5,6]`, is an error. A bare number is neither form and is refused.
  EXPECT_EQ(read<Created>(R"({"id":5,"extra":[1]})").id, 5);
  EXPECT_EQ(read<Created>("[5]").id, 5);
  EXPECT_TRUE(starts(outcome<Created>("5"), "invalid type: integer `5`, expected struct Created"));
  EXPECT_FALSE(json::decode<Created>(std::string_view("[5,6]")).ok());
}

// The records' `serialize` writes members only, without braces. The caller opens and closes the
// object and can therefore add members of its own to the same object, as `mine` shows.
TEST(PageWriters, InvitePendingInviteAndQuotas) {
  std::string out;
  json::Writer<std::string> w(out);
  w.begin_object();
  // The offset is turned into UTC and the milliseconds are kept: 14:00:00.250 at +02:00 is written
  // as 12:00:00.250Z. An absent project is written as null, whereas an absent inviter key is left
  // out.
  auto v = read<InviteView>(
      R"({"id":1,"secret_name":"S","inviter_email":"i@x","message":"m","created_at":"2024-05-01T14:00:00.250+02:00"})");
  v.serialize(w);
  w.key("mine");
  w.boolean(true);
  w.end_object();
  EXPECT_EQ(
      out,
      R"({"id":1,"secret_name":"S","inviter_email":"i@x","message":"m","created_at":"2024-05-01T12:00:00.250Z","project":null,"mine":true})");

  // The key is set before the project but written after it, since the output follows the record's
  // fixed member order.
  v.inviter_public_key = PublicKey::from_base64(kKey).value();
  v.project = "P";
  std::string with_key;
  json::Writer<std::string> w2(with_key);
  w2.begin_object();
  v.serialize(w2);
  w2.end_object();
  EXPECT_EQ(
      with_key,
      R"({"id":1,"secret_name":"S","inviter_email":"i@x","message":"m","created_at":"2024-05-01T12:00:00.250Z","project":"P","inviter_public_key":")" +
          kKey + "\"}");

  // Without a time the member is left out, not written as null. An empty summary still writes both
  // of its lists.
  EXPECT_EQ(json::to_string(PendingInvite{2, "p@x", std::nullopt}), R"({"id":2,"email":"p@x"})");
  EXPECT_EQ(json::to_string(SharingSummary{}), R"({"members":[],"invited":[]})");

  std::string caps;
  json::Writer<std::string> w3(caps);
  w3.begin_object();
  // Writes the name `quotas` together with its object, so it needs an object that is already open.
  write_quotas_field(w3, AccountQuotas{10, -2, 3});
  w3.end_object();
  EXPECT_EQ(caps, R"({"quotas":{"secrets":10,"projects":-2,"pending_invites":3}})");
}

// The page's choice of project is read in two steps, first as a JSON value and then as a record.
// Only `set` takes an id: `keep` and `clear` accept null or, in the object form, no member at all,
// but `keep` with 3 is refused. The array form needs both elements, so `["clear"]` fails. An id
// must be written as an integer, which rules out 5.0 and "5", and 9223372036854775808 is one above
// the largest signed 64-bit value.
TEST(ProjectAssignmentFromThePage, FormsAndRefusals) {
  struct Case {
    std::string page;
    std::string expected;  // "keep", "clear", "set N" or the error text
  } cases[] = {
      {R"({"project_id":3,"action":"set"})", "set 3"},
      {R"({"action":"set","project_id":-4,"other":1})", "set -4"},
      {R"({"action":"keep","project_id":null})", "keep"},
      {R"({"action":"clear"})", "clear"},
      {R"(["clear",null])", "clear"},
      {R"(["set",9])", "set 9"},
      {R"({"action":"set"})", "missing field `project_id`"},
      {R"({"project_id":3})", "missing field `action`"},
      {R"({"action":"keep","project_id":3})", "invalid type: integer `3`, expected unit"},
      {R"({"action":"Keep"})", "unknown variant `Keep`, expected one of `keep`, `clear`, `set`"},
      {R"({"action":"set","project_id":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"action":"set","project_id":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"action":"set","project_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["clear"])", "invalid length 1, expected adjacently tagged enum ProjectAssignment"},
      {"null", "invalid type: null, expected adjacently tagged enum ProjectAssignment"},
  };
  for (const auto& c : cases) {
    auto page = json::parse_page(c.page);
    // The value is dereferenced next, so a text that is not JSON must stop the test here.
    ASSERT_TRUE(page.ok()) << c.page;
    auto r = json::from_value<ProjectAssignment>(*page, json::Origin::page);
    std::string got;
    if (!r) {
      got = r.error().to_string();
    } else if (auto id = r->project_id()) {
      // Only a set choice yields an id, so the two remaining forms are told apart below by the
      // alternative the variant holds.
      got = "set " + std::to_string(*id);
    } else {
      got = std::holds_alternative<ProjectAssignment::Keep>(r->value) ? "keep" : "clear";
    }
    EXPECT_EQ(got, c.expected) << c.page;
  }
}

}  // namespace
}  // namespace zorvic::api
