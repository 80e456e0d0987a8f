// The compact JSON of every record the commands answer, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "zorvic/client/records/account.hpp"
#include "zorvic/client/records/import_export.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/records/vault.hpp"

namespace zorvic::client {
namespace {

// The JSON view is copied into a string within one full expression, while the object returned by
// page_json still exists, so the result owns its bytes and can be compared or printed afterwards.
template <class T>
std::string page(const T& v) {
  return std::string(page_json(v).view());
}

// Builds a repeatable key whose 32 bytes all equal `fill`. The tests take the expected base64 and
// fingerprint from the same key, so a different fill gives a different key without new literals in
// the expected JSON.
PublicKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return PublicKey(std::span<const std::uint8_t, 32>(bytes));
}

// Seconds count from the Unix epoch in UTC: 1714566605 is 2024-05-01T12:30:05Z, the moment used
// throughout these tests.
rfc3339::Instant at(std::int64_t seconds, std::uint32_t nanos = 0) { return rfc3339::Instant{seconds, nanos}; }

TEST(CommandErrorPageForms, InsideAnImportOutcome) {
  CommandError throttled{ErrorCode::throttled, "slow \"down\"\\ \x01 \xc3\xa9t\xc3\xa9", 300, true};
  // Inside a result: declared order, the wait between message and quotes_server.
  ImportOutcome stopped{3, 1, 6, ImportStop{"Bank", throttled, "the server asked for a pause"}};
  EXPECT_EQ(page(stopped),
            "{\"imported\":3,\"skipped_existing\":1,\"not_imported\":6,\"stopped\":{\"entry\":\"Bank\",\"error\":"
            "{\"code\":\"throttled\",\"message\":\"slow \\\"down\\\"\\\\ \\u0001 \xc3\xa9t\xc3\xa9\","
            "\"retry_after_secs\":300,\"quotes_server\":true},\"why\":\"the server asked for a pause\"}}");
  // An error made from a bare message gets the code "error" and has no wait. The key
  // retry_after_secs is then left out, not written as null.
  ImportOutcome no_wait{0, 0, 2, ImportStop{"A", CommandError::from_message("x"), "x"}};
  EXPECT_EQ(page(no_wait), R"({"imported":0,"skipped_existing":0,"not_imported":2,"stopped":{"entry":"A","error":)"
                           R"({"code":"error","message":"x","quotes_server":false},"why":"x"}})");
  // An import that ran to its end has no stop, and here absence is written as null. Optional
  // members thus come in two forms, left out or null, and the page depends on which one a record
  // uses.
  EXPECT_EQ(page(ImportOutcome{5, 2, 0, std::nullopt}),
            R"({"imported":5,"skipped_existing":2,"not_imported":0,"stopped":null})");
}

TEST(SessionRecords, GoogleStageCapabilitiesConstantsChoice) {
  // The alternative held by the stage picks the "stage" tag, which comes first; the members of
  // that alternative follow in the same flat object.
  EXPECT_EQ(page(GoogleStage{GoogleUnlock{"a@b.example"}}), R"({"stage":"unlock","email":"a@b.example"})");
  EXPECT_EQ(page(GoogleStage{GoogleCreateAccount{"a@b.example", true}}),
            R"({"stage":"create_account","email":"a@b.example","registration_token_required":true})");

  // Two flags are set and the others keep their defaults, so the expected text also pins that an
  // unset capability is written as false and not dropped.
  api::Capabilities caps;
  caps.password_sign_in = true;
  caps.project_icons = true;
  // Without quotas the key is absent altogether, and read_only follows telemetry directly.
  EXPECT_EQ(page(CapabilitiesAnswer{caps}),
            R"({"password_sign_in":true,"google_sign_in":false,"registration_token_required":false,)"
            R"("registration_closed":false,"device_sign_in":false,"project_icons":true,"telemetry":false,)"
            R"("read_only":false})");
  // The quotas, once set, appear between telemetry and read_only. The -1 must come out as a signed
  // number; an unsigned writer would print a huge value.
  caps.quotas = api::AccountQuotas{500, 50, -1};
  caps.read_only = true;
  EXPECT_EQ(page(CapabilitiesAnswer{caps}),
            R"({"password_sign_in":true,"google_sign_in":false,"registration_token_required":false,)"
            R"("registration_closed":false,"device_sign_in":false,"project_icons":true,"telemetry":false,)"
            R"("quotas":{"secrets":500,"projects":50,"pending_invites":-1},"read_only":true})");

  // The argument comes back as default_server and the rest are fixed numbers, so changing a limit
  // means changing this text as well. The import limit 134217728 is 128 * 1024 * 1024 bytes.
  EXPECT_EQ(page(ui_constants("https://vault.example")),
            R"({"min_password_length":12,"max_message_length":1000,"generated_password_length":20,)"
            R"("max_custom_fields":20,"max_label_length":100,"max_field_length":4096,"max_project_name_length":100,)"
            R"("max_invitees":20,"reveal_hide_after_secs":30,"idle_poll_secs":15,"clipboard_clear_after_secs":30,)"
            R"("default_server":"https://vault.example","allow_custom_server":false,)"
            R"("max_import_file_bytes":134217728,"fingerprint_hex_length":24})");

  // Opposite values are used so that swapping the two members would be noticed.
  EXPECT_EQ(page(TelemetryChoice{true, false}), R"({"enabled":true,"asked":false})");
}

TEST(VaultRecords, SecretsFieldsAndProjects) {
  SecretSummary opened;
  opened.id = 42;
  opened.name = "Bank";
  opened.username = "me";
  opened.url = "https://bank.example";
  opened.notes = "line\nbreak";
  // The members are id, label, has_value, value and secret. The first and third fields both have
  // an empty value but differ in has_value, so the page can tell a stored secret that is held back
  // from a field with nothing in it.
  opened.fields = {StoredField{"f1", "PIN", true, "", true}, StoredField{"f2", "Plain", true, "x", false},
                   StoredField{"f3", "Empty", false, "", false}};
  opened.is_owner = false;
  opened.owner_email = "owner@b.example";
  // 120000000 nanoseconds are 0.12 s and are written as ".120", with three digits. The record
  // further down has zero nanoseconds and gets no fraction at all.
  opened.updated_at = at(1714566605, 120000000);
  // A project view can have a name and an icon but no id; the id is then null and the key stays in
  // place.
  opened.project = SecretProjectView{std::nullopt, "Theirs", "ab"};
  // An empty list inside a present summary is written as [], which differs from the null of a
  // missing summary.
  opened.sharing = api::SharingSummary{{"a@b.example"}, {}};
  EXPECT_EQ(page(opened),
            R"({"id":42,"name":"Bank","username":"me","url":"https://bank.example","notes":"line\nbreak",)"
            R"("fields":[{"id":"f1","label":"PIN","has_value":true,"value":"","secret":true},)"
            R"({"id":"f2","label":"Plain","has_value":true,"value":"x","secret":false},)"
            R"({"id":"f3","label":"Empty","has_value":false,"value":"","secret":false}],)"
            R"("is_owner":false,"owner_email":"owner@b.example","updated_at":"2024-05-01T12:30:05.120Z",)"
            R"("error":null,"project":{"id":null,"name":"Theirs","icon":"ab"},)"
            R"("sharing":{"members":["a@b.example"],"invited":[]}})");

  // A secret that could not be opened still answers with the full set of keys: text left unset is
  // "", the fields are [], and project and sharing are null. The error text is what marks it as
  // failed.
  SecretSummary failed;
  failed.id = 7;
  failed.name = "";
  failed.owner_email = "o@b.example";
  failed.is_owner = true;
  failed.updated_at = at(1714566605);
  failed.error = "decryption failed: wrong key or tampered data";
  // Wrapping the record in a vector also checks the array form, which the page gets when it asks
  // for a list.
  EXPECT_EQ(page(std::vector<SecretSummary>{failed}),
            R"([{"id":7,"name":"","username":"","url":"","notes":"","fields":[],"is_owner":true,)"
            R"("owner_email":"o@b.example","updated_at":"2024-05-01T12:30:05Z",)"
            R"("error":"decryption failed: wrong key or tampered data","project":null,"sharing":null}])");

  EXPECT_EQ(page(SecretProjectView{5, "Mine", std::nullopt}), R"({"id":5,"name":"Mine","icon":null})");
  // The first project has no icon and the second has no secrets, so a null icon and a zero count
  // are both seen inside a list.
  EXPECT_EQ(page(std::vector<api::ProjectView>{{3, "Work", 12, std::nullopt}, {4, "Home", 0, "h"}}),
            R"([{"id":3,"name":"Work","secret_count":12,"icon":null},)"
            R"({"id":4,"name":"Home","secret_count":0,"icon":"h"}])");
  // The picture's bytes travel as padded base64: the four bytes 89 50 4E 47 make six characters
  // and two "=" signs, "iVBORw==".
  EXPECT_EQ(page(api::ProjectIcon{"00ff", {0x89, 'P', 'N', 'G'}}), R"({"hash":"00ff","png":"iVBORw=="})");
  // The id is present with or without an icon error, so a project whose picture failed is still
  // reported as created.
  EXPECT_EQ(page(CreatedProject{9, std::nullopt}), R"({"id":9,"icon_error":null})");
  EXPECT_EQ(page(CreatedProject{9, "the picture is too large"}), R"({"id":9,"icon_error":"the picture is too large"})");
  // The text to show and the address to open are separate members; the shown text keeps the port
  // but has neither scheme nor path.
  EXPECT_EQ(page(WebLink{"bank.example:8443", "https://bank.example:8443/login"}),
            R"({"shown":"bank.example:8443","address":"https://bank.example:8443/login"})");
  // An empty optional at the top level is the bare word null, not an empty object.
  EXPECT_EQ(page(std::optional<WebLink>{}), "null");
}

TEST(SharingRecords, KeyStatusInBothForms) {
  // The enumerator ends in an underscore because `new` is a C++ keyword; the JSON says "new".
  const KeyStatus fresh{KeyStatus::Kind::new_, ""};
  const KeyStatus known{KeyStatus::Kind::known, ""};
  // The fingerprint is written for a changed key only. The two other kinds leave the key out, even
  // though their struct carries a string too.
  const KeyStatus changed{KeyStatus::Kind::changed, "aaaa-bbbb-cccc-dddd-eeee-ffff"};
  EXPECT_EQ(page(fresh), R"({"status":"new"})");
  EXPECT_EQ(page(known), R"({"status":"known"})");
  EXPECT_EQ(page(changed), R"({"status":"changed","pinned_fingerprint":"aaaa-bbbb-cccc-dddd-eeee-ffff"})");

  const PublicKey k = key_of(1);
  const std::string b64 = k.to_base64();
  const std::string fp = k.fingerprint();

  // In a lookup the key status is flattened: "status" stands beside the email and not in an object
  // of its own.
  EXPECT_EQ(page(InviteeLookup{"x@b.example", fp, k, known, false}),
            R"({"email":"x@b.example","fingerprint":")" + fp + R"(","public_key":")" + b64 +
                R"(","status":"known","caught_substituting":false})");
  // With a changed key the pinned fingerprint is flattened in as well, between status and
  // caught_substituting.
  EXPECT_EQ(page(InviteeLookup{"x@b.example", fp, k, changed, true}),
            R"({"email":"x@b.example","fingerprint":")" + fp + R"(","public_key":")" + b64 +
                R"(","status":"changed","pinned_fingerprint":"aaaa-bbbb-cccc-dddd-eeee-ffff",)"
                R"("caught_substituting":true})");

  // Here the same status is nested under "key_status", so the two forms must not be swapped when
  // either record is changed.
  MemberAccess m{api::Member{11, "m@b.example", k, true}, fresh, fp};
  api::PendingInvite with_time{5, "p@b.example", at(1714566605)};
  // An invite without a creation time drops created_at, unlike the null used for a missing project
  // or icon.
  api::PendingInvite without_time{6, "q@b.example", std::nullopt};
  EXPECT_EQ(page(SecretAccess{{m}, {with_time, without_time}}),
            R"({"members":[{"user_id":11,"email":"m@b.example","public_key":")" + b64 +
                R"(","sees_project":true,"key_status":{"status":"new"},"fingerprint":")" + fp +
                R"("}],"invites":[{"id":5,"email":"p@b.example","created_at":"2024-05-01T12:30:05Z"},)"
                R"({"id":6,"email":"q@b.example"}]})");
}

TEST(SharingRecords, ReceivedInvites) {
  const PublicKey k = key_of(2);
  api::InviteView keyed{8, "Wifi", "boss@b.example", "for you", at(1714566605), "Office", k};
  // An inviter without a known key: inviter_public_key is left out, while project,
  // inviter_key_status and inviter_fingerprint are written as null.
  api::InviteView keyless{9, "Door", "x@b.example", "", at(1714566605), std::nullopt, std::nullopt};
  // The key's status and fingerprint are stored beside the invite, not worked out by the writer,
  // so the test supplies them to match whether the invite has a key.
  EXPECT_EQ(page(std::vector<ReceivedInvite>{{keyed, KeyStatus{KeyStatus::Kind::changed, "ffff"}, k.fingerprint()},
                                             {keyless, std::nullopt, std::nullopt}}),
            R"([{"id":8,"secret_name":"Wifi","inviter_email":"boss@b.example","message":"for you",)"
            R"("created_at":"2024-05-01T12:30:05Z","project":"Office","inviter_public_key":")" +
                k.to_base64() +
                R"(","inviter_key_status":{"status":"changed","pinned_fingerprint":"ffff"},)"
                R"("inviter_fingerprint":")" +
                k.fingerprint() +
                R"("},{"id":9,"secret_name":"Door","inviter_email":"x@b.example","message":"",)"
                R"("created_at":"2024-05-01T12:30:05Z","project":null,"inviter_key_status":null,)"
                R"("inviter_fingerprint":null}])");
}

TEST(SharingRecords, InviteeChecksAndRevocations) {
  // A check that found nothing wrong still writes the problem key, as null.
  EXPECT_EQ(page(InviteeCheck{{"a@b.example", "c@d.example"}, std::nullopt}),
            R"({"accepted":["a@b.example","c@d.example"],"problem":null})");
  struct Case {
    InviteeProblem problem;
    const char* json;
  };
  // The kind tag decides which member follows: "text" for input that is not an address, "address"
  // for a listed one, "max" for the limit, and nothing for your own address.
  const std::vector<Case> cases = {
      {{NotAnAddress{"nope"}}, R"({"kind":"not_an_address","text":"nope"})"},
      {{YourOwnAddress{}}, R"({"kind":"your_own_address"})"},
      {{AlreadyListed{"a@b.example"}}, R"({"kind":"already_listed","address":"a@b.example"})"},
      {{AlreadyAMember{"a@b.example"}}, R"({"kind":"already_a_member","address":"a@b.example"})"},
      {{AlreadyInvited{"a@b.example"}}, R"({"kind":"already_invited","address":"a@b.example"})"},
      {{TooMany{20}}, R"({"kind":"too_many","max":20})"},
  };
  // Every problem is written twice, alone and inside a check, so that the nested form is held to
  // the same bytes as the bare one.
  for (const Case& c : cases) {
    EXPECT_EQ(page(c.problem), c.json);
    EXPECT_EQ(page(InviteeCheck{{}, c.problem}), std::string(R"({"accepted":[],"problem":)") + c.json + "}");
  }

  const PublicKey k = key_of(3);
  UnconfirmedMember u{12, "u@b.example", k.fingerprint(), k, KeyStatus{KeyStatus::Kind::new_, ""}};
  UnconfirmedMember c{13, "c@b.example", k.fingerprint(), k, KeyStatus{KeyStatus::Kind::changed, "0000"}};
  // The members to confirm use the flattened status again. One new and one changed key show that
  // pinned_fingerprint comes and goes within a single list.
  EXPECT_EQ(page(RevokeOutcome{RevokeConfirm{{u, c}}}),
            R"({"status":"confirm","members":[{"user_id":12,"email":"u@b.example","fingerprint":")" + k.fingerprint() +
                R"(","public_key":")" + k.to_base64() +
                R"(","status":"new"},{"user_id":13,"email":"c@b.example","fingerprint":")" + k.fingerprint() +
                R"(","public_key":")" + k.to_base64() + R"(","status":"changed","pinned_fingerprint":"0000"}]})");
  // Both outcomes share the "status" tag, so the page reads it first to know whether to expect
  // members or a count.
  EXPECT_EQ(page(RevokeOutcome{RevokeDone{2}}), R"({"status":"done","cancelled_invites":2})");
}

TEST(ImportRecords, PreviewPickedFileAndExport) {
  // A default preview fixes the starting values: the source is csv, both rooms are null and not 0,
  // and the token and counts are 0.
  EXPECT_EQ(page(ImportPreview{}),
            R"({"source":"csv","entries":[],"problems":[],"new_projects":[],"room":null,"project_room":null,)"
            R"("token":0,"named_after_sites":0,"to_import":0,"to_import_with_existing":0,"in_vault":0,)"
            R"("repeated_in_file":0})");
  ImportPreview p;
  p.source = ImportSource::zorvic_export;
  // The two entries take opposite values for the project, the extra fields and both flags, so a
  // mix-up of neighbouring members shows in the text.
  p.entries = {ImportEntry{2, "Bank", "me", "https://bank.example", "Money", 1, true, false},
               ImportEntry{3, "bank.example", "", "", std::nullopt, 0, false, true}};
  p.problems = {ImportProblem{4, "Broken", "it has no password"}};
  p.new_projects = {"Money"};
  p.room = 998;
  p.project_room = 49;
  // This is 2^32 - 1, the largest unsigned 32-bit value; written through a signed 32-bit type it
  // would come out as -1.
  p.token = 4294967295u;
  // The counts are set by hand and are not derived from the entries; the test covers how they are
  // written, not how they are worked out.
  p.named_after_sites = 1;
  p.to_import = 1;
  p.to_import_with_existing = 2;
  p.in_vault = 1;
  p.repeated_in_file = 1;
  EXPECT_EQ(page(p),
            R"({"source":"zorvic_export","entries":[{"row":2,"name":"Bank","username":"me",)"
            R"("url":"https://bank.example","project":"Money","extra_fields":1,"already_in_vault":true,)"
            R"("repeated_in_file":false},{"row":3,"name":"bank.example","username":"","url":"","project":null,)"
            R"("extra_fields":0,"already_in_vault":false,"repeated_in_file":true}],)"
            R"("problems":[{"row":4,"name":"Broken","reason":"it has no password"}],"new_projects":["Money"],)"
            R"("room":998,"project_room":49,"token":4294967295,"named_after_sites":1,"to_import":1,)"
            R"("to_import_with_existing":2,"in_vault":1,"repeated_in_file":1})");

  // The same source enum is called "kind" here and "source" in the preview.
  EXPECT_EQ(page(PickedImportFile{"export.json", ImportSource::zorvic_export}),
            R"({"file_name":"export.json","kind":"zorvic_export"})");
  EXPECT_EQ(page(PickedImportFile{"passwords.csv", ImportSource::csv}),
            R"({"file_name":"passwords.csv","kind":"csv"})");
  // Line breaks and quotes in the exported text are escaped, so a whole JSON document travels as
  // one string value.
  EXPECT_EQ(page(ExportResult{"{\n  \"format\": \"zorvic-export\"\n}", 2, {"Bank", "Mail"}}),
            R"({"contents":"{\n  \"format\": \"zorvic-export\"\n}","exported":2,"skipped":["Bank","Mail"]})");
}

}  // namespace
}  // namespace zorvic::client
