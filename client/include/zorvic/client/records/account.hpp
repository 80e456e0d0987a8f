// The page's records of the session, the account, the settings and the limits.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zorvic/api/account.hpp"
#include "zorvic/client/records/common.hpp"
#include "zorvic/client/session/session.hpp"

namespace zorvic::client {

// What a Google sign-in needs next.
struct GoogleUnlock {
  std::string email;
  static constexpr auto json_schema() {
    return json::variant_record("GoogleStage::Unlock", json::field("email", &GoogleUnlock::email));
  }
  friend bool operator==(const GoogleUnlock&, const GoogleUnlock&) = default;
};
// The other outcome: no account exists yet, so the page also learns whether creating one takes a
// registration token.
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
  // A default-constructed stage holds the first alternative, a GoogleUnlock with an empty email,
  // so set the value before answering with it.
  std::variant<GoogleUnlock, GoogleCreateAccount> value;
  static constexpr auto json_schema() {
    // Tags pair with the variant's alternatives by position, so reordering one list without the
    // other would mislabel answers. A GoogleCreateAccount is written with "stage" as
    // "create_account" beside its own members, in the same object.
    return json::internally_tagged("GoogleStage", "stage", &GoogleStage::value, "unlock", "create_account");
  }
  friend bool operator==(const GoogleStage&, const GoogleStage&) = default;
};

// A server's capabilities as the page reads them: the server's record written
// again, `quotas` left out when the server sent none.
struct CapabilitiesAnswer {
  // The server's record is kept whole, but the page gets only the members that this type's codec
  // below names.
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
  // Empty until filled in; `ui_constants` takes the address as its argument because it depends on
  // the build.
  std::string default_server;
  bool allow_custom_server = false;
  // 128 MiB: 128 x 1024 x 1024 = 134217728.
  std::uint64_t max_import_file_bytes = 134217728;
  // Counted in hex digits, so 24 digits show 12 bytes of a fingerprint.
  std::uint64_t fingerprint_hex_length = 24;

  static constexpr auto json_schema() {
    using T = UiConstants;
    // A member added above reaches the page only once it is listed here too; the defaulted
    // comparison picks it up by itself.
    return json::record(
        "UiConstants", json::field("min_password_length", &T::min_password_length),
        json::field("max_message_length", &T::max_message_length),
        json::field("generated_password_length", &T::generated_password_length),
        json::field("max_custom_fields", &T::max_custom_fields), json::field("max_label_length", &T::max_label_length),
        json::field("max_field_length", &T::max_field_length),
        json::field("max_project_name_length", &T::max_project_name_length),
        json::field("max_invitees", &T::max_invitees),
        json::field("reveal_hide_after_secs", &T::reveal_hide_after_secs),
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
  // Tells a person who has not chosen yet from one who declined: `enabled` is false for both.
  bool asked = false;
  static constexpr auto json_schema() {
    return json::record("TelemetryChoice", json::field("enabled", &TelemetryChoice::enabled),
                        json::field("asked", &TelemetryChoice::asked));
  }
  friend bool operator==(const TelemetryChoice&, const TelemetryChoice&) = default;
};

}  // namespace zorvic::client

// {"state":"locked","email",("fingerprint" only when known)} or
// {"state":"unlocked", the five members of the UserSummary}.
template <>
struct zorvic::json::Codec<zorvic::client::SessionInfo> {
  template <class W>
  static void write(W& w, const client::SessionInfo& info) {
    w.begin_object();
    // `get_if` gives null when another alternative is held, which sends an unlocked session to the
    // else branch.
    if (const auto* locked = std::get_if<client::LockedInfo>(&info)) {
      w.key("state");
      w.string("locked");
      client::write_member(w, "email", locked->email);
      // Passing the optional itself would write the key with null; testing it and passing its
      // content leaves the key out.
      if (locked->fingerprint) client::write_member(w, "fingerprint", *locked->fingerprint);
    } else {
      w.key("state");
      w.string("unlocked");
      // Writes the summary's members without braces of their own, so they sit flat beside "state".
      // `std::get` throws if the variant holds anything but a UserSummary here, so a third session
      // state needs its own branch.
      Codec<client::UserSummary>::schema.write_fields(w, std::get<client::UserSummary>(info));
    }
    w.end_object();
  }
};

// CapabilitiesAnswer declares no `json_schema`, so this specialization is what lets `page_json`
// write it. It has no read side: the record only goes out to the page.
template <>
struct zorvic::json::Codec<zorvic::client::CapabilitiesAnswer> {
  template <class W>
  static void write(W& w, const client::CapabilitiesAnswer& a) {
    const api::Capabilities& c = a.capabilities;
    w.begin_object();
    // Plain members are written unconditionally, so a false capability appears as false and not as
    // a missing key. A capability added to the server's record needs its own line here to reach
    // the page.
    client::write_member(w, "password_sign_in", c.password_sign_in);
    client::write_member(w, "google_sign_in", c.google_sign_in);
    client::write_member(w, "registration_token_required", c.registration_token_required);
    client::write_member(w, "registration_closed", c.registration_closed);
    client::write_member(w, "device_sign_in", c.device_sign_in);
    client::write_member(w, "project_icons", c.project_icons);
    client::write_member(w, "telemetry", c.telemetry);
    // Without this test an absent `quotas` would not be left out, as the page's form requires;
    // "read_only" then follows "telemetry" directly.
    if (c.quotas) api::write_quotas_field(w, c.quotas);
    client::write_member(w, "read_only", c.read_only);
    w.end_object();
  }
};
