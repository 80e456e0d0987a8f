// The server's records about accounts and about itself: UserProfile,
// SessionResponse, Capabilities with AccountQuotas, Health and PublicUser.
// Read with json::decode_body<T> (a 2xx body) and json::decode_body_null<T>
// (the "null" of a 204, which no record accepts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zorvic/api/sealed.hpp"

namespace zorvic::api {

struct UserProfile {
  std::int64_t id = 0;
  std::string email;
  PublicKey public_key;
  Sealed encrypted_private_key;
  bool password_login = true;               // absent: a passphrase account
  std::optional<std::string> google_email;  // null or absent: no Google account linked

  static constexpr auto json_schema() {
    using T = UserProfile;
    return json::record("UserProfile", json::field("id", &T::id), json::field("email", &T::email),
                        json::field("public_key", &T::public_key),
                        json::field("encrypted_private_key", &T::encrypted_private_key),
                        json::field("password_login", &T::password_login, json::defaulted),
                        json::field("google_email", &T::google_email, json::defaulted));
  }
  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// The answer of every request that creates, renews or replaces the session.
struct SessionResponse {
  SecretString token;
  UserProfile user;

  static constexpr auto json_schema() {
    using T = SessionResponse;
    return json::record("SessionResponse", json::field("token", &T::token), json::field("user", &T::user));
  }
  friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

struct AccountQuotas {
  std::int64_t secrets = 0;
  std::int64_t projects = 0;
  std::int64_t pending_invites = 0;

  static constexpr auto json_schema() {
    using T = AccountQuotas;
    return json::record("AccountQuotas", json::field("secrets", &T::secrets), json::field("projects", &T::projects),
                        json::field("pending_invites", &T::pending_invites));
  }
  friend bool operator==(const AccountQuotas&, const AccountQuotas&) = default;
};

struct Capabilities {
  bool password_sign_in = false;
  bool google_sign_in = false;
  bool registration_token_required = false;
  bool registration_closed = false;
  bool device_sign_in = false;
  bool project_icons = false;
  bool telemetry = false;
  std::optional<AccountQuotas> quotas;
  bool read_only = false;

  static constexpr auto json_schema() {
    using T = Capabilities;
    return json::record("Capabilities", json::field("password_sign_in", &T::password_sign_in),
                        json::field("google_sign_in", &T::google_sign_in),
                        json::field("registration_token_required", &T::registration_token_required),
                        json::field("registration_closed", &T::registration_closed),
                        json::field("device_sign_in", &T::device_sign_in, json::defaulted),
                        json::field("project_icons", &T::project_icons, json::defaulted),
                        json::field("telemetry", &T::telemetry, json::defaulted),
                        json::field("quotas", &T::quotas, json::defaulted),
                        json::field("read_only", &T::read_only, json::defaulted));
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Writes the member "quotas" into an object the caller opened: the limits as
// {"secrets","projects","pending_invites"}, or null when there are none. The
// page's writer calls it only when quotas are present.
template <class W>
void write_quotas_field(W& w, const std::optional<AccountQuotas>& quotas) {
  w.key("quotas");
  json::Codec<std::optional<AccountQuotas>>::write(w, quotas);
}

// The answer of the health probe at the server address followed by "/health".
struct Health {
  std::string status;
  std::uint32_t protocol = 0;
  std::uint32_t min_client_protocol = 0;

  static constexpr auto json_schema() {
    using T = Health;
    return json::record("Health", json::field("status", &T::status), json::field("protocol", &T::protocol),
                        json::field("min_client_protocol", &T::min_client_protocol));
  }
  friend bool operator==(const Health&, const Health&) = default;
};

// Another account, found by e-mail address and fingerprint for sharing.
struct PublicUser {
  std::int64_t id = 0;
  std::string email;
  PublicKey public_key;

  static constexpr auto json_schema() {
    using T = PublicUser;
    return json::record("PublicUser", json::field("id", &T::id), json::field("email", &T::email),
                        json::field("public_key", &T::public_key));
  }
  friend bool operator==(const PublicUser&, const PublicUser&) = default;
};

}  // namespace zorvic::api

// Read and written through the instantiations in src/record_codecs/account.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::UserProfile);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SessionResponse);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::AccountQuotas);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::Capabilities);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::Health);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::PublicUser);
