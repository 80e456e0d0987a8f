#include "zorvic/client/sharing/invitees.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "zorvic/client/records/account.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

static_assert(TooMany{}.max == MAX_INVITEES);

namespace {

// The signed-in account's address, for an unlocked vault; every outcome but a
// locked vault counts as activity.
Result<std::string, CommandError> own_address(AppState& state) {
  return with_unlocked_vault_stamping_refusals(
      state, [](const Session& session, const UnlockedVault&) { return session.email; });
}

bool separates(UChar32 c) { return c == ',' || c == ';' || (c >= 0 && text::is_white_space(static_cast<char32_t>(c))); }

// The non-empty pieces of `typed` between separators, in order. Bytes that are
// not well-formed UTF-8 belong to the piece they are in.
std::vector<std::string_view> pieces_of(std::string_view typed) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
  const std::size_t n = typed.size();
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (!separates(c)) continue;
    if (at > start) out.push_back(typed.substr(start, at - start));
    start = i;
  }
  if (n > start) out.push_back(typed.substr(start));
  return out;
}

// One "@", with text before and after it. A piece never holds white space:
// splitting took it out.
bool looks_like_address(std::string_view piece) {
  const std::size_t at = piece.find('@');
  return at != std::string_view::npos && at != 0 && at + 1 != piece.size() &&
         piece.find('@', at + 1) == std::string_view::npos;
}

std::vector<std::string> lowered(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const std::string& a : addresses) out.push_back(text::to_lower(a));
  return out;
}

bool among(const std::vector<std::string>& lowered_addresses, const std::string& lowered_piece) {
  return std::find(lowered_addresses.begin(), lowered_addresses.end(), lowered_piece) != lowered_addresses.end();
}

// Why `piece` (`lower` its lower case) cannot join the batch, or none.
std::optional<InviteeProblem> problem_with(std::string_view piece, const std::string& lower, const std::string& own,
                                           const std::vector<std::string>& listed,
                                           const std::vector<std::string>& members,
                                           const std::vector<std::string>& invites, std::size_t batch_size) {
  if (!looks_like_address(piece)) return InviteeProblem{NotAnAddress{std::string(piece)}};
  if (lower == own) return InviteeProblem{YourOwnAddress{}};
  if (among(listed, lower)) return InviteeProblem{AlreadyListed{std::string(piece)}};
  if (among(members, lower)) return InviteeProblem{AlreadyAMember{std::string(piece)}};
  if (among(invites, lower)) return InviteeProblem{AlreadyInvited{std::string(piece)}};
  if (batch_size >= MAX_INVITEES) return InviteeProblem{TooMany{MAX_INVITEES}};
  return std::nullopt;
}

}  // namespace

Result<InviteeCheck, CommandError> check_invitees(AppState& state, std::string_view typed,
                                                  const std::vector<std::string>& queued,
                                                  const std::vector<std::string>& members,
                                                  const std::vector<std::string>& invites) {
  auto own = own_address(state);
  if (!own) return Err(std::move(own).error());
  const std::string own_lower = text::to_lower(*own);
  // Queued addresses, then those accepted from the typed text.
  std::vector<std::string> listed = lowered(queued);
  const std::vector<std::string> member_addresses = lowered(members);
  const std::vector<std::string> invited_addresses = lowered(invites);
  InviteeCheck check;
  for (std::string_view piece : pieces_of(typed)) {
    std::string lower = text::to_lower(piece);
    auto problem = problem_with(piece, lower, own_lower, listed, member_addresses, invited_addresses,
                                queued.size() + check.accepted.size());
    if (problem) return InviteeCheck{{}, std::move(problem)};
    listed.push_back(std::move(lower));
    check.accepted.emplace_back(piece);
  }
  return check;
}

}  // namespace zorvic::client
