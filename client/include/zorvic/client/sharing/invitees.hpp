// The addresses typed into the invitation dialog: which of them may join the
// batch of people to invite.
//
//   auto check = check_invitees(state, "ann@x.example; Bob@y.example", queued, members, invites);
//   // check->accepted: the pieces as typed; check->problem: why the first
//   // refused piece was refused (then nothing is accepted)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/sharing.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// The most people one batch may hold: those already queued plus those
// accepted from the typed text. The page reads it as `max_invitees`.
inline constexpr std::uint64_t MAX_INVITEES = 20;

// "check_invitees". Needs someone signed in with the vault unlocked: "session
// lock poisoned" or "not logged in" (code "error"), or "vault_locked" after
// the idle rule; every outcome but "vault_locked" counts as activity. Splits
// `typed` at ",", ";" and Unicode white space (empty pieces skipped) and takes
// the pieces in order; the first rule that holds decides each piece:
// not_an_address (not exactly one "@", or "@" first or last), your_own_address,
// already_listed (in `queued` or accepted earlier), already_a_member,
// already_invited, too_many (20 queued or accepted already), else accepted.
// Addresses are the same when their full Unicode lower case is equal (no
// trimming). The first refused piece ends the check with an empty `accepted`.
Result<InviteeCheck, CommandError> check_invitees(AppState& state, std::string_view typed,
                                                  const std::vector<std::string>& queued,
                                                  const std::vector<std::string>& members,
                                                  const std::vector<std::string>& invites);

}  // namespace zorvic::client
