// Sharing one secret with another account: looking the person up by address
// and fingerprint, then sealing the secret's key to the key the owner
// confirmed.
//
//   auto found = co_await lookup_invitee(state, "bob@example.com", typed_fingerprint);
//   // found->public_key, found->fingerprint, found->status (against this device's pin)
//   auto sent = co_await invite(state, {.id = 7, .email = found->email,
//                                       .confirmed_public_key = found->public_key.to_base64()});
//
// The server is not trusted with the key: a lookup must answer for the address
// that was asked (the same once both are trimmed and fully lower-cased) with a
// key whose fingerprint is the one the person gave; an invitation seals only
// to the very key the page confirmed, and a key that changed since it was
// pinned only after its new fingerprint was typed back in. A key served
// against the person's expectation is remembered for the session
// (`caught_substituting`). The invitee's key is pinned once the invitation
// exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/api/account.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

inline constexpr const char* kFingerprintRequired =
    "ask them to read the \"Your key\" fingerprint from the top of their zorvic window, and enter it here. You "
    "only need to do this the first time you share with someone.";
inline constexpr const char* kNotAFullFingerprint =
    "that does not look like a full fingerprint; it is six groups of four hex digits";
inline constexpr const char* kInviteRetypeOutstanding =
    "this person's key has changed since you last shared with them; type in the new fingerprint from their own "
    "screen to go on";
inline constexpr const char* kLookupAnsweredAnother =
    "the server answered with another person's account than the one you asked for; do not share with this "
    "person until you have checked their address and fingerprint with them again";

// The number of hexadecimal digits of a whole fingerprint.
inline constexpr std::size_t kFingerprintHexLength = 24;

// "untrusted_key" unless the server's answer names the address that was
// asked: both trimmed and fully lower-cased, then equal.
Result<void, CommandError> check_answered_address(std::string_view asked, const api::PublicUser& answered);

// "lookup_invitee": the address trimmed and lower-cased, asked with the typed
// fingerprint (trimmed, sent as typed) or, when none is typed, the one pinned
// for the address; a 404 is "lookup_failed" with the server's words.
VaultTask<InviteeLookup> lookup_invitee(AppState& state, std::string email, std::optional<std::string> fingerprint);

struct InviteArgs {
  std::int64_t id = 0;
  std::string email;  // as lookup_invitee answered it
  std::string message;
  std::string confirmed_public_key;  // standard base64, as lookup_invitee answered it
  bool share_project = false;
  std::optional<std::string> retyped_fingerprint;
  // The fingerprint the person typed when looking them up, if any; a key this
  // device never pinned is sealed to only when it is this one.
  std::optional<std::string> typed_fingerprint;
};

// "invite": looks the invitee up again with the confirmed key's fingerprint,
// checks the key against the fingerprint the person typed (needed for a key
// this device never pinned; "key_changed" when it belongs to another key),
// seals the held key of the secret to that key only, posts the invitation
// (once more with the refreshed key after a 409), pins the invitee's key and
// records "invite_sent". Every step after a wait re-checks that the same
// account is still signed in.
VaultTask<void> invite(AppState& state, InviteArgs args);

}  // namespace zorvic::client
