// The records exchanged with the page: the argument records the page sends
// (read from the page's JSON) and the result records the commands answer
// (written as compact JSON, members in declared order, snake_case keys; an
// optional member is written as null with its key, except the few marked
// "left out when absent").
//
//   json::from_value<FieldInput>(value, json::Origin::page)   // an argument
//   client::page_json(ui_constants(server))                   // an answer's JSON
//
// The command error's page forms are command_error.hpp's (`to_json_value`
// for a rejection, its schema inside `ImportStop`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorvic/api/account.hpp"
#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/client/app_state.hpp"
#include "zorvic/client/command_error.hpp"
#include "zorvic/client/known_keys.hpp"
#include "zorvic/client/session.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// The JSON text of an answer (a record, a list, a text, a number, null). Held
// in wiping memory: answers carry revealed passwords.
template <class T>
SecretString page_json(const T& value) {
  return json::to_secret_string(value);
}

// Writes one member, `key` then the value by its codec, into an open object.
template <class W, class T>
void write_member(W& w, std::string_view key, const T& value) {
  w.key(key);
  json::Codec<T>::write(w, value);
}

// ==== Argument records ========================================================

// One extra field as the editor sends it.
struct FieldInput {
  std::optional<std::string> id;     // the stored field's id; none: a new field
  SecretString label;
  std::optional<SecretString> value;  // none: keep the stored value of field `id`
  bool secret = false;

  static constexpr auto json_schema() {
    using T = FieldInput;
    return json::record("FieldInput", json::field("id", &T::id, json::defaulted), json::field("label", &T::label),
                        json::field("value", &T::value), json::field("secret", &T::secret, json::defaulted));
  }
};

// A secret as the editor sends it ("create_secret", "update_secret").
struct SecretForm {
  std::string name;
  SecretString username;
  std::optional<SecretString> password;  // none: keep the stored one (an update)
  SecretString url;
  SecretString notes;
  std::vector<FieldInput> fields;
  api::ProjectAssignment project;  // absent: keep

  static constexpr auto json_schema() {
    using T = SecretForm;
    return json::record("SecretForm", json::field("name", &T::name), json::field("username", &T::username),
                        json::field("password", &T::password), json::field("url", &T::url, json::defaulted),
                        json::field("notes", &T::notes, json::defaulted),
                        json::field("fields", &T::fields, json::defaulted),
                        json::field("project", &T::project, json::defaulted));
  }
};

// A member's key the person confirmed, exactly as the page received it.
struct ConfirmedKey {
  std::int64_t user_id = 0;
  std::string public_key;
  std::optional<std::string> typed_fingerprint;

  static constexpr auto json_schema() {
    using T = ConfirmedKey;
    return json::record("ConfirmedKey", json::field("user_id", &T::user_id),
                        json::field("public_key", &T::public_key),
                        json::field("typed_fingerprint", &T::typed_fingerprint, json::defaulted));
  }
};

// ==== Session, account, settings and limits ===================================

// What a Google sign-in needs next.
struct GoogleUnlock {
  std::string email;
  static constexpr auto json_schema() {
    return json::variant_record("GoogleStage::Unlock", json::field("email", &GoogleUnlock::email));
  }
  friend bool operator==(const GoogleUnlock&, const GoogleUnlock&) = default;
};
struct GoogleCreateAccount {
  std::string email;
  bool registration_token_required = false;
  static constexpr auto json_schema() {
    using T = GoogleCreateAccount;
    return json::variant_record("GoogleStage::CreateAccount", json::field("email", &T::email),
                                json::field("registration_token_required", &T::registration_token_required));
  }
  friend bool operator==(const GoogleCreateAccount&, const GoogleCreateAccount&) = default;
};
struct GoogleStage {
  std::variant<GoogleUnlock, GoogleCreateAccount> value;
  static constexpr auto json_schema() {
    return json::internally_tagged("GoogleStage", "stage", &GoogleStage::value, "unlock", "create_account");
  }
  friend bool operator==(const GoogleStage&, const GoogleStage&) = default;
};

// A server's capabilities as the page reads them: the server's record written
// again, `quotas` left out when the server sent none.
struct CapabilitiesAnswer {
  api::Capabilities capabilities;
  friend bool operator==(const CapabilitiesAnswer&, const CapabilitiesAnswer&) = default;
};

// The limits and timings the page reads once ("ui_constants").
struct UiConstants {
  std::uint64_t min_password_length = 12;
  std::uint64_t max_message_length = 1000;
  std::uint64_t generated_password_length = 20;
  std::uint64_t max_custom_fields = 20;
  std::uint64_t max_label_length = 100;
  std::uint64_t max_field_length = 4096;
  std::uint64_t max_project_name_length = 100;
  std::uint64_t max_invitees = 20;
  std::uint64_t reveal_hide_after_secs = 30;
  std::uint64_t idle_poll_secs = 15;
  std::uint64_t clipboard_clear_after_secs = 30;
  std::string default_server;
  bool allow_custom_server = false;
  std::uint64_t max_import_file_bytes = 134217728;
  std::uint64_t fingerprint_hex_length = 24;

  static constexpr auto json_schema() {
    using T = UiConstants;
    return json::record(
        "UiConstants", json::field("min_password_length", &T::min_password_length),
        json::field("max_message_length", &T::max_message_length),
        json::field("generated_password_length", &T::generated_password_length),
        json::field("max_custom_fields", &T::max_custom_fields), json::field("max_label_length", &T::max_label_length),
        json::field("max_field_length", &T::max_field_length),
        json::field("max_project_name_length", &T::max_project_name_length),
        json::field("max_invitees", &T::max_invitees), json::field("reveal_hide_after_secs", &T::reveal_hide_after_secs),
        json::field("idle_poll_secs", &T::idle_poll_secs),
        json::field("clipboard_clear_after_secs", &T::clipboard_clear_after_secs),
        json::field("default_server", &T::default_server), json::field("allow_custom_server", &T::allow_custom_server),
        json::field("max_import_file_bytes", &T::max_import_file_bytes),
        json::field("fingerprint_hex_length", &T::fingerprint_hex_length));
  }
  friend bool operator==(const UiConstants&, const UiConstants&) = default;
};

// The constant record, with the build's default server address.
UiConstants ui_constants(std::string default_server);

// The person's choice about usage and crash reports.
struct TelemetryChoice {
  bool enabled = false;
  bool asked = false;
  static constexpr auto json_schema() {
    return json::record("TelemetryChoice", json::field("enabled", &TelemetryChoice::enabled),
                        json::field("asked", &TelemetryChoice::asked));
  }
  friend bool operator==(const TelemetryChoice&, const TelemetryChoice&) = default;
};

// ==== Vault and sharing =======================================================

// One extra field of a listed secret; a hidden field's value is always "".
struct StoredField {
  SecretString id;
  SecretString label;
  bool has_value = false;
  SecretString value;
  bool secret = false;

  static constexpr auto json_schema() {
    using T = StoredField;
    return json::record("StoredField", json::field("id", &T::id), json::field("label", &T::label),
                        json::field("has_value", &T::has_value), json::field("value", &T::value),
                        json::field("secret", &T::secret));
  }
  friend bool operator==(const StoredField&, const StoredField&) = default;
};

// The project shown on a listed secret; `id` is none for another owner's.
struct SecretProjectView {
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::string> icon;

  static constexpr auto json_schema() {
    using T = SecretProjectView;
    return json::record("SecretProjectView", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("icon", &T::icon));
  }
  friend bool operator==(const SecretProjectView&, const SecretProjectView&) = default;
};

// One secret as "list_secrets" lists it. When it could not be opened, `error`
// holds why, its texts are empty and it has no fields.
struct SecretSummary {
  std::int64_t id = 0;
  std::string name;
  SecretString username;
  SecretString url;
  SecretString notes;
  std::vector<StoredField> fields;
  bool is_owner = false;
  std::string owner_email;
  rfc3339::Instant updated_at;
  std::optional<std::string> error;
  std::optional<SecretProjectView> project;
  std::optional<api::SharingSummary> sharing;

  static constexpr auto json_schema() {
    using T = SecretSummary;
    return json::record("SecretSummary", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("username", &T::username), json::field("url", &T::url),
                        json::field("notes", &T::notes), json::field("fields", &T::fields),
                        json::field("is_owner", &T::is_owner), json::field("owner_email", &T::owner_email),
                        json::field("updated_at", &T::updated_at), json::field("error", &T::error),
                        json::field("project", &T::project), json::field("sharing", &T::sharing));
  }
  friend bool operator==(const SecretSummary&, const SecretSummary&) = default;
};

// The answer of "create_project_with_icon".
struct CreatedProject {
  std::int64_t id = 0;
  std::optional<std::string> icon_error;

  static constexpr auto json_schema() {
    return json::record("CreatedProject", json::field("id", &CreatedProject::id),
                        json::field("icon_error", &CreatedProject::icon_error));
  }
  friend bool operator==(const CreatedProject&, const CreatedProject&) = default;
};

// A web address found in a secret: what the page shows and links to.
struct WebLink {
  std::string shown;
  std::string address;

  static constexpr auto json_schema() {
    return json::record("WebLink", json::field("shown", &WebLink::shown), json::field("address", &WebLink::address));
  }
  friend bool operator==(const WebLink&, const WebLink&) = default;
};

// A KeyStatus's tag text: "new", "known" or "changed".
std::string_view key_status_text(KeyStatus::Kind kind) noexcept;

// A KeyStatus written flat into an object the caller opened: "status" and,
// for "changed" only, "pinned_fingerprint".
template <class W>
void write_key_status_fields(W& w, const KeyStatus& s) {
  w.key("status");
  w.string(key_status_text(s.kind));
  if (s.kind == KeyStatus::Kind::Changed) {
    w.key("pinned_fingerprint");
    w.string(s.pinned_fingerprint);
  }
}

// One member of a secret: the server's member record, then the member's key
// against this device's pin and that key's fingerprint.
struct MemberAccess {
  api::Member member;
  KeyStatus key_status;
  std::string fingerprint;
  friend bool operator==(const MemberAccess&, const MemberAccess&) = default;
};

// The answer of "get_access".
struct SecretAccess {
  std::vector<MemberAccess> members;
  std::vector<api::PendingInvite> invites;
  static constexpr auto json_schema() {
    return json::record("SecretAccess", json::field("members", &SecretAccess::members),
                        json::field("invites", &SecretAccess::invites));
  }
  friend bool operator==(const SecretAccess&, const SecretAccess&) = default;
};

// One invitation as "list_invites" lists it: the server's invitation record,
// then the inviter's key status and fingerprint (none when the invitation
// carries no inviter key).
struct ReceivedInvite {
  api::InviteView invite;
  std::optional<KeyStatus> inviter_key_status;
  std::optional<std::string> inviter_fingerprint;
  friend bool operator==(const ReceivedInvite&, const ReceivedInvite&) = default;
};

// The answer of "lookup_invitee", with the key status flattened in.
struct InviteeLookup {
  std::string email;
  std::string fingerprint;
  PublicKey public_key;
  KeyStatus status;
  bool caught_substituting = false;
  friend bool operator==(const InviteeLookup&, const InviteeLookup&) = default;
};

// A remaining member whose key is not confirmed, with the key status flattened in.
struct UnconfirmedMember {
  std::int64_t user_id = 0;
  std::string email;
  std::string fingerprint;
  PublicKey public_key;
  KeyStatus status;
  friend bool operator==(const UnconfirmedMember&, const UnconfirmedMember&) = default;
};

// Why a typed address cannot join an invitation batch; tagged on "kind".
struct NotAnAddress {
  std::string text;
  static constexpr auto json_schema() {
    return json::variant_record("InviteeProblem::NotAnAddress", json::field("text", &NotAnAddress::text));
  }
  friend bool operator==(const NotAnAddress&, const NotAnAddress&) = default;
};
struct YourOwnAddress {
  using json_unit_tag = void;
  friend bool operator==(YourOwnAddress, YourOwnAddress) noexcept { return true; }
};
struct AlreadyListed {
  std::string address;
  static constexpr auto json_schema() {
    return json::variant_record("InviteeProblem::AlreadyListed", json::field("address", &AlreadyListed::address));
  }
  friend bool operator==(const AlreadyListed&, const AlreadyListed&) = default;
};
struct AlreadyAMember {
  std::string address;
  static constexpr auto json_schema() {
    return json::variant_record("InviteeProblem::AlreadyAMember", json::field("address", &AlreadyAMember::address));
  }
  friend bool operator==(const AlreadyAMember&, const AlreadyAMember&) = default;
};
struct AlreadyInvited {
  std::string address;
  static constexpr auto json_schema() {
    return json::variant_record("InviteeProblem::AlreadyInvited", json::field("address", &AlreadyInvited::address));
  }
  friend bool operator==(const AlreadyInvited&, const AlreadyInvited&) = default;
};
struct TooMany {
  std::uint64_t max = 20;
  static constexpr auto json_schema() {
    return json::variant_record("InviteeProblem::TooMany", json::field("max", &TooMany::max));
  }
  friend bool operator==(const TooMany&, const TooMany&) = default;
};
struct InviteeProblem {
  std::variant<NotAnAddress, YourOwnAddress, AlreadyListed, AlreadyAMember, AlreadyInvited, TooMany> value;
  static constexpr auto json_schema() {
    return json::internally_tagged("InviteeProblem", "kind", &InviteeProblem::value, "not_an_address",
                                   "your_own_address", "already_listed", "already_a_member", "already_invited",
                                   "too_many");
  }
  friend bool operator==(const InviteeProblem&, const InviteeProblem&) = default;
};

// The answer of "check_invitees".
struct InviteeCheck {
  std::vector<std::string> accepted;
  std::optional<InviteeProblem> problem;
  static constexpr auto json_schema() {
    return json::record("InviteeCheck", json::field("accepted", &InviteeCheck::accepted),
                        json::field("problem", &InviteeCheck::problem));
  }
  friend bool operator==(const InviteeCheck&, const InviteeCheck&) = default;
};

// The answer of "revoke_access"; tagged on "status".
struct RevokeConfirm {
  std::vector<UnconfirmedMember> members;
  static constexpr auto json_schema() {
    return json::variant_record("RevokeOutcome::Confirm", json::field("members", &RevokeConfirm::members));
  }
  friend bool operator==(const RevokeConfirm&, const RevokeConfirm&) = default;
};
struct RevokeDone {
  std::uint64_t cancelled_invites = 0;
  static constexpr auto json_schema() {
    return json::variant_record("RevokeOutcome::Done", json::field("cancelled_invites", &RevokeDone::cancelled_invites));
  }
  friend bool operator==(const RevokeDone&, const RevokeDone&) = default;
};
struct RevokeOutcome {
  std::variant<RevokeConfirm, RevokeDone> value;
  static constexpr auto json_schema() {
    return json::internally_tagged("RevokeOutcome", "status", &RevokeOutcome::value, "confirm", "done");
  }
  friend bool operator==(const RevokeOutcome&, const RevokeOutcome&) = default;
};

// ==== Import and export =======================================================

// The kind of an import file.
enum class ImportSource : std::uint8_t { ZorvicExport, Csv };
constexpr std::array<std::string_view, 2> json_names(ImportSource) { return {"zorvic_export", "csv"}; }

// One entry found in an import file, as the preview lists it. The username
// and address come out of the decrypted file: wiped when dropped.
struct ImportEntry {
  std::uint64_t row = 0;
  std::string name;
  SecretString username;
  SecretString url;
  std::optional<std::string> project;
  std::uint64_t extra_fields = 0;
  bool already_in_vault = false;
  bool repeated_in_file = false;

  static constexpr auto json_schema() {
    using T = ImportEntry;
    return json::record("ImportEntry", json::field("row", &T::row), json::field("name", &T::name),
                        json::field("username", &T::username), json::field("url", &T::url),
                        json::field("project", &T::project), json::field("extra_fields", &T::extra_fields),
                        json::field("already_in_vault", &T::already_in_vault),
                        json::field("repeated_in_file", &T::repeated_in_file));
  }
  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

// One entry that cannot be imported.
struct ImportProblem {
  std::uint64_t row = 0;
  std::string name;
  std::string reason;

  static constexpr auto json_schema() {
    using T = ImportProblem;
    return json::record("ImportProblem", json::field("row", &T::row), json::field("name", &T::name),
                        json::field("reason", &T::reason));
  }
  friend bool operator==(const ImportProblem&, const ImportProblem&) = default;
};

// The answer of "prepare_picked_import".
struct ImportPreview {
  ImportSource source = ImportSource::Csv;
  std::vector<ImportEntry> entries;
  std::vector<ImportProblem> problems;
  std::vector<std::string> new_projects;
  std::uint64_t room = 0;
  std::uint64_t project_room = 0;
  std::uint32_t token = 0;
  std::uint64_t named_after_sites = 0;
  std::uint64_t to_import = 0;
  std::uint64_t to_import_with_existing = 0;
  std::uint64_t in_vault = 0;
  std::uint64_t repeated_in_file = 0;

  static constexpr auto json_schema() {
    using T = ImportPreview;
    return json::record("ImportPreview", json::field("source", &T::source), json::field("entries", &T::entries),
                        json::field("problems", &T::problems), json::field("new_projects", &T::new_projects),
                        json::field("room", &T::room), json::field("project_room", &T::project_room),
                        json::field("token", &T::token), json::field("named_after_sites", &T::named_after_sites),
                        json::field("to_import", &T::to_import),
                        json::field("to_import_with_existing", &T::to_import_with_existing),
                        json::field("in_vault", &T::in_vault), json::field("repeated_in_file", &T::repeated_in_file));
  }
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

// Why an import stopped before the end; `why` is this program's own phrase
// (`failure_reason`), never the server's words.
struct ImportStop {
  std::string entry;
  CommandError error;
  std::string why;

  static constexpr auto json_schema() {
    using T = ImportStop;
    return json::record("ImportStop", json::field("entry", &T::entry), json::field("error", &T::error),
                        json::field("why", &T::why));
  }
  friend bool operator==(const ImportStop&, const ImportStop&) = default;
};

// The answer of "run_import".
struct ImportOutcome {
  std::uint64_t imported = 0;
  std::uint64_t skipped_existing = 0;
  std::uint64_t not_imported = 0;
  std::optional<ImportStop> stopped;

  static constexpr auto json_schema() {
    using T = ImportOutcome;
    return json::record("ImportOutcome", json::field("imported", &T::imported),
                        json::field("skipped_existing", &T::skipped_existing),
                        json::field("not_imported", &T::not_imported), json::field("stopped", &T::stopped));
  }
  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

// The answer of "export_vault".
struct ExportResult {
  std::string contents;
  std::uint64_t exported = 0;
  std::vector<std::string> skipped;

  static constexpr auto json_schema() {
    using T = ExportResult;
    return json::record("ExportResult", json::field("contents", &T::contents), json::field("exported", &T::exported),
                        json::field("skipped", &T::skipped));
  }
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// The answer of "pick_import_file".
struct PickedImportFile {
  std::string file_name;
  ImportSource kind = ImportSource::Csv;

  static constexpr auto json_schema() {
    return json::record("PickedImportFile", json::field("file_name", &PickedImportFile::file_name),
                        json::field("kind", &PickedImportFile::kind));
  }
  friend bool operator==(const PickedImportFile&, const PickedImportFile&) = default;
};

}  // namespace zorvic::client

// ==== Writers of records without a schema of their own ========================

template <>
struct zorvic::json::Codec<zorvic::client::KeyStatus> {
  template <class W>
  static void write(W& w, const client::KeyStatus& s) {
    w.begin_object();
    client::write_key_status_fields(w, s);
    w.end_object();
  }
};

// {"state":"locked","email",("fingerprint" only when known)} or
// {"state":"unlocked", the five members of the UserSummary}.
template <>
struct zorvic::json::Codec<zorvic::client::SessionInfo> {
  template <class W>
  static void write(W& w, const client::SessionInfo& info) {
    w.begin_object();
    if (const auto* locked = std::get_if<client::LockedInfo>(&info)) {
      w.key("state");
      w.string("locked");
      client::write_member(w, "email", locked->email);
      if (locked->fingerprint) client::write_member(w, "fingerprint", *locked->fingerprint);
    } else {
      w.key("state");
      w.string("unlocked");
      Codec<client::UserSummary>::schema.write_fields(w, std::get<client::UserSummary>(info));
    }
    w.end_object();
  }
};

template <>
struct zorvic::json::Codec<zorvic::client::CapabilitiesAnswer> {
  template <class W>
  static void write(W& w, const client::CapabilitiesAnswer& a) {
    const api::Capabilities& c = a.capabilities;
    w.begin_object();
    client::write_member(w, "password_sign_in", c.password_sign_in);
    client::write_member(w, "google_sign_in", c.google_sign_in);
    client::write_member(w, "registration_token_required", c.registration_token_required);
    client::write_member(w, "registration_closed", c.registration_closed);
    client::write_member(w, "device_sign_in", c.device_sign_in);
    client::write_member(w, "project_icons", c.project_icons);
    client::write_member(w, "telemetry", c.telemetry);
    if (c.quotas) api::write_quotas_field(w, c.quotas);
    client::write_member(w, "read_only", c.read_only);
    w.end_object();
  }
};

template <>
struct zorvic::json::Codec<zorvic::client::MemberAccess> {
  template <class W>
  static void write(W& w, const client::MemberAccess& v) {
    w.begin_object();
    Codec<api::Member>::schema.write_fields(w, v.member);
    client::write_member(w, "key_status", v.key_status);
    client::write_member(w, "fingerprint", v.fingerprint);
    w.end_object();
  }
};

template <>
struct zorvic::json::Codec<zorvic::client::ReceivedInvite> {
  template <class W>
  static void write(W& w, const client::ReceivedInvite& v) {
    w.begin_object();
    v.invite.serialize(w);
    client::write_member(w, "inviter_key_status", v.inviter_key_status);
    client::write_member(w, "inviter_fingerprint", v.inviter_fingerprint);
    w.end_object();
  }
};

template <>
struct zorvic::json::Codec<zorvic::client::InviteeLookup> {
  template <class W>
  static void write(W& w, const client::InviteeLookup& v) {
    w.begin_object();
    client::write_member(w, "email", v.email);
    client::write_member(w, "fingerprint", v.fingerprint);
    client::write_member(w, "public_key", v.public_key);
    client::write_key_status_fields(w, v.status);
    client::write_member(w, "caught_substituting", v.caught_substituting);
    w.end_object();
  }
};

template <>
struct zorvic::json::Codec<zorvic::client::UnconfirmedMember> {
  template <class W>
  static void write(W& w, const client::UnconfirmedMember& v) {
    w.begin_object();
    client::write_member(w, "user_id", v.user_id);
    client::write_member(w, "email", v.email);
    client::write_member(w, "fingerprint", v.fingerprint);
    client::write_member(w, "public_key", v.public_key);
    client::write_key_status_fields(w, v.status);
    w.end_object();
  }
};
