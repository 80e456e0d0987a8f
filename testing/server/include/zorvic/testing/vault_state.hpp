// What the vault test server holds, in memory (and, for `make run`, in its
// database as well). Tests read it through VaultServer::inspect and change it
// through VaultServer::edit (both under the server's lock), e.g. to plant a
// secret, bump a key version or check that a revocation replaced every copy.
// The records' JSON forms are those of the JSON store (state_file.hpp) and of
// the database's rows (vault_database.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/api/account.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/rfc3339.hpp"

namespace zorvic::testing {

struct Account {
  std::int64_t id = 0;
  std::string email;                     // as registered
  std::optional<std::string> auth_hash;  // none: signs in with Google only
  PublicKey public_key;
  Sealed encrypted_private_key;
  std::optional<std::string> google_email;

  bool password_login() const noexcept { return auth_hash.has_value(); }
  friend bool operator==(const Account&, const Account&) = default;

  static constexpr auto json_schema() {
    using T = Account;
    return json::record("Account", json::field("id", &T::id), json::field("email", &T::email),
                        json::field("auth_hash", &T::auth_hash), json::field("public_key", &T::public_key),
                        json::field("encrypted_private_key", &T::encrypted_private_key),
                        json::field("google_email", &T::google_email));
  }
};

// A member's copy of a secret's key and whether the member sees its project.
struct Membership {
  SealedBox key_copy;
  bool sees_project = false;
  friend bool operator==(const Membership&, const Membership&) = default;
};

struct Secret {
  std::int64_t id = 0;
  std::int64_t owner_id = 0;
  std::string name;
  Sealed payload;
  Sealed owner_copy;  // the owner's copy of the key, under the self-wrap key
  std::int64_t key_version = 1;
  std::optional<std::int64_t> project_id;  // one of the owner's projects
  std::map<std::int64_t, Membership> members;
  rfc3339::Instant updated_at;
  friend bool operator==(const Secret&, const Secret&) = default;
};

struct Project {
  std::int64_t id = 0;
  std::int64_t owner_id = 0;
  std::string name;
  std::optional<std::string> icon;  // lower-case hex SHA-256 of the PNG
  friend bool operator==(const Project&, const Project&) = default;

  static constexpr auto json_schema() {
    using T = Project;
    return json::record("Project", json::field("id", &T::id), json::field("owner_id", &T::owner_id),
                        json::field("name", &T::name), json::field("icon", &T::icon));
  }
};

struct Invite {
  std::int64_t id = 0;
  std::int64_t secret_id = 0;
  std::int64_t inviter_id = 0;
  std::int64_t invitee_id = 0;
  SealedBox wrapped_key;
  std::int64_t key_version = 0;  // the key version the box was sealed for
  std::string message;
  bool share_project = false;
  rfc3339::Instant created_at;
  friend bool operator==(const Invite&, const Invite&) = default;

  static constexpr auto json_schema() {
    using T = Invite;
    return json::record("Invite", json::field("id", &T::id), json::field("secret_id", &T::secret_id),
                        json::field("inviter_id", &T::inviter_id), json::field("invitee_id", &T::invitee_id),
                        json::field("wrapped_key", &T::wrapped_key), json::field("key_version", &T::key_version),
                        json::field("message", &T::message), json::field("share_project", &T::share_project),
                        json::field("created_at", &T::created_at));
  }
};

struct Device {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string secret;  // the device secret as registered
  friend bool operator==(const Device&, const Device&) = default;

  static constexpr auto json_schema() {
    using T = Device;
    return json::record("Device", json::field("id", &T::id), json::field("user_id", &T::user_id),
                        json::field("secret", &T::secret));
  }
};

// One started Google authorization (POST /oauth/start), found by its state.
struct OAuthAttempt {
  std::string state;
  std::string app_secret;
  bool link = false;                    // purpose "link" (else "sign_in")
  std::optional<std::int64_t> user_id;  // the account that asked to link
  std::string redirect_uri;
  std::string code_verifier;            // whose S256 challenge was handed out
  friend bool operator==(const OAuthAttempt&, const OAuthAttempt&) = default;

  static constexpr auto json_schema() {
    using T = OAuthAttempt;
    return json::record("OAuthAttempt", json::field("state", &T::state), json::field("app_secret", &T::app_secret),
                        json::field("link", &T::link), json::field("user_id", &T::user_id),
                        json::field("redirect_uri", &T::redirect_uri), json::field("code_verifier", &T::code_verifier));
  }
};

// Scripted misbehaviour for the client's trust rules. Addresses are matched
// without regard to ASCII case.
struct Misbehaviour {
  // The key served for that account to everyone else (user lookup, access
  // lists, an invitation's inviter key). A lookup of a substituted address
  // answers whatever fingerprint it is asked with.
  std::map<std::string, PublicKey> substituted_keys;
  // The address served for that account to everyone else (user lookup, access
  // lists, an invitation's inviter address), e.g. the same address re-cased.
  std::map<std::string, std::string> served_addresses;
  // Invitations are listed without the inviter's public key.
  bool omit_inviter_keys = false;
  // Every key copy is served in the other form: the owner's as "shared" (with
  // a random ephemeral key beside it), a member's as "owner".
  bool key_copies_in_wrong_form = false;
  // A user lookup of the first address answers the account registered under
  // the second (its own address and key), whatever fingerprint it is asked with.
  std::map<std::string, std::string> lookup_answers;
  // These members are left out of access lists (GET /secrets/{id}/access);
  // the revocation still wants a copy for every member who keeps access.
  std::vector<std::string> hidden_members;

  friend bool operator==(const Misbehaviour&, const Misbehaviour&) = default;

  static constexpr auto json_schema() {
    using T = Misbehaviour;
    return json::record(
        "Misbehaviour", json::field("substituted_keys", &T::substituted_keys),
        json::field("served_addresses", &T::served_addresses), json::field("omit_inviter_keys", &T::omit_inviter_keys),
        json::field("key_copies_in_wrong_form", &T::key_copies_in_wrong_form),
        json::field("lookup_answers", &T::lookup_answers), json::field("hidden_members", &T::hidden_members));
  }
};

struct VaultState {
  api::Capabilities capabilities{.password_sign_in = true,
                                 .google_sign_in = true,
                                 .registration_token_required = false,
                                 .registration_closed = false,
                                 .device_sign_in = false,
                                 .project_icons = true,
                                 .telemetry = true,
                                 .quotas = std::nullopt,
                                 .read_only = false};
  api::Health health{"ok", 11, 4};
  // The token POST /register and POST /oauth/register ask for while
  // capabilities.registration_token_required is set.
  std::optional<std::string> registration_token;

  std::map<std::int64_t, Account> accounts;
  std::map<std::string, std::int64_t> tokens;  // session token -> user id
  std::map<std::int64_t, Secret> secrets;
  std::map<std::int64_t, Project> projects;
  std::map<std::string, std::vector<std::uint8_t>> icons;  // hash -> PNG bytes
  std::map<std::int64_t, Invite> invites;
  std::map<std::int64_t, Device> devices;
  std::map<std::string, std::array<std::uint8_t, 32>> challenges;  // session token -> open challenge
  std::map<std::string, OAuthAttempt> oauth_attempts;              // state -> attempt
  std::map<std::string, std::string> google_codes;    // authorization code -> Google e-mail (one use)
  std::map<std::string, std::string> signup_tickets;  // ticket -> Google e-mail (one use)
  std::vector<std::string> telemetry;                 // each accepted batch, raw
  Misbehaviour misbehaviour;
  // One counter for every kind of id, so an id used in the wrong place names
  // nothing instead of something else.
  std::int64_t next_id = 1;

  friend bool operator==(const VaultState&, const VaultState&) = default;

  std::int64_t new_id() { return next_id++; }
  Account* account(std::int64_t id);
  const Account* account(std::int64_t id) const;
  // The account registered under that address, without regard to ASCII case.
  Account* account_by_email(std::string_view email);
  const Account* account_by_email(std::string_view email) const;
  // The account linked to that Google address, without regard to ASCII case.
  const Account* account_by_google(std::string_view google_email) const;
  // A fresh session token for the account.
  std::string issue_token(std::int64_t user_id);
};

}  // namespace zorvic::testing
