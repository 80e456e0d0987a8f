// The server's records about sharing: InviteView, AccessView with Member and
// PendingInvite, SharingSummary, RevokeAccessResponse and Created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvic/api/sealed.hpp"
#include "zorvic/rfc3339.hpp"

namespace zorvic::api {

// An invitation the signed-in account received. Written for the page with
// `write_fields` into the page's own object: `project` as null when absent,
// `inviter_public_key` left out when absent.
struct InviteView {
  std::int64_t id = 0;
  std::string secret_name;
  std::string inviter_email;
  std::string message;
  rfc3339::Instant created_at;
  std::optional<std::string> project;
  std::optional<PublicKey> inviter_public_key;

  static constexpr auto json_schema() {
    using T = InviteView;
    // json::defaulted concerns reading and json::skip_if_none writing. "inviter_public_key" has
    // both, so a missing member reads as an empty optional and an empty optional is again left
    // out; "project" lacks the skip and is written as null.
    return json::record("InviteView", json::field("id", &T::id), json::field("secret_name", &T::secret_name),
                        json::field("inviter_email", &T::inviter_email), json::field("message", &T::message),
                        json::field("created_at", &T::created_at), json::field("project", &T::project),
                        json::field("inviter_public_key", &T::inviter_public_key, json::defaulted, json::skip_if_none));
  }
  // Writes the seven members into an object the caller opened.
  template <class W>
  void serialize(W& w) const {
    // Uses the same schema as reading, so the names exist in one place. Only members are written,
    // without braces: the caller closes the object and must not add a member under one of these
    // names. Without an inviter key six members appear instead of seven.
    json::Codec<InviteView>::schema.write_fields(w, *this);
  }
  friend bool operator==(const InviteView&, const InviteView&) = default;
};

// Carries what a WrappedKeyFor entry needs: user_id names the account, and public_key is the key
// its "shared" copy is sealed to.
struct Member {
  std::int64_t user_id = 0;
  std::string email;
  PublicKey public_key;
  bool sees_project = false;

  static constexpr auto json_schema() {
    using T = Member;
    return json::record("Member", json::field("user_id", &T::user_id), json::field("email", &T::email),
                        json::field("public_key", &T::public_key), json::field("sees_project", &T::sees_project));
  }
  friend bool operator==(const Member&, const Member&) = default;
};

// Written for the page as {"id","email"} plus "created_at" when present.
struct PendingInvite {
  std::int64_t id = 0;
  std::string email;
  // Optional here, while InviteView has a plain Instant, so code that handles both kinds of
  // invitation must check this one before using it.
  std::optional<rfc3339::Instant> created_at;

  static constexpr auto json_schema() {
    using T = PendingInvite;
    return json::record("PendingInvite", json::field("id", &T::id), json::field("email", &T::email),
                        json::field("created_at", &T::created_at, json::defaulted, json::skip_if_none));
  }
  friend bool operator==(const PendingInvite&, const PendingInvite&) = default;
};

// Members and open invitations are separate lists with different element types; a PendingInvite
// has no public key, so nothing can be sealed to it from this record alone.
struct AccessView {
  std::vector<Member> members;
  std::vector<PendingInvite> invites;

  static constexpr auto json_schema() {
    using T = AccessView;
    return json::record("AccessView", json::field("members", &T::members), json::field("invites", &T::invites));
  }
  friend bool operator==(const AccessView&, const AccessView&) = default;
};

// Holds plain strings, without ids or keys; AccessView has the full entries. SecretView keeps it
// in an optional, so an absent summary is distinct from one whose two lists are empty.
struct SharingSummary {
  std::vector<std::string> members;
  std::vector<std::string> invited;

  static constexpr auto json_schema() {
    using T = SharingSummary;
    return json::record("SharingSummary", json::field("members", &T::members), json::field("invited", &T::invited));
  }
  friend bool operator==(const SharingSummary&, const SharingSummary&) = default;
};

struct RevokeAccessResponse {
  // Unsigned, unlike the ids and versions around it, so comparing it with one of those mixes
  // signedness.
  std::uint64_t cancelled_invites = 0;
  std::int64_t key_version = 0;

  static constexpr auto json_schema() {
    using T = RevokeAccessResponse;
    return json::record("RevokeAccessResponse", json::field("cancelled_invites", &T::cancelled_invites),
                        json::field("key_version", &T::key_version));
  }
  friend bool operator==(const RevokeAccessResponse&, const RevokeAccessResponse&) = default;
};

struct Created {
  // The 0 is just the value before a read; the field is not json::defaulted.
  std::int64_t id = 0;

  static constexpr auto json_schema() { return json::record("Created", json::field("id", &Created::id)); }
  friend bool operator==(const Created&, const Created&) = default;
};

}  // namespace zorvic::api

// Read and written through the instantiations in src/record_codecs/sharing.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::InviteView);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::Member);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::PendingInvite);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::AccessView);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SharingSummary);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::RevokeAccessResponse);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::Created);
