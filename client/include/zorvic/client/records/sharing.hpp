// The page's records of sharing: members and their keys against this device's
// pins, invitations, the invitee check and the revocation's outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorvic/api/sharing.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/records/common.hpp"
#include "zorvic/crypto/identity.hpp"

namespace zorvic::client {

// A member's key the person confirmed, exactly as the page received it.
struct ConfirmedKey {
  std::int64_t user_id = 0;
  std::string public_key;
  std::optional<std::string> typed_fingerprint;

  static constexpr auto json_schema() {
    using T = ConfirmedKey;
    return json::record("ConfirmedKey", json::field("user_id", &T::user_id), json::field("public_key", &T::public_key),
                        json::field("typed_fingerprint", &T::typed_fingerprint, json::defaulted));
  }
};

// A KeyStatus's tag text: "new", "known" or "changed".
std::string_view key_status_text(KeyStatus::Kind kind) noexcept;

// A KeyStatus written flat into an object the caller opened: "status" and,
// for "changed" only, "pinned_fingerprint".
template <class W>
void write_key_status_fields(W& w, const KeyStatus& s) {
  w.key("status");
  w.string(key_status_text(s.kind));
  if (s.kind == KeyStatus::Kind::changed) {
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
    return json::variant_record("RevokeOutcome::Done",
                                json::field("cancelled_invites", &RevokeDone::cancelled_invites));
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
