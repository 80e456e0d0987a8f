/*
 * Guards the one Google sign-in that is waiting to be completed. Readers go through pending_lock,
 * which turns a poisoned lock into an error, whereas clearing gives up silently.
 */
#include "zorvic/client/account/pending_google.hpp"

namespace zorvic::client {

const std::string& PendingGoogleSignIn::email() const noexcept {
  if (const auto* s = std::get_if<PendingSignedIn>(&stage)) return s->session.user.email;
  return std::get<PendingRegistration>(stage).email;
}

Result<PendingGuard, CommandError> pending_lock(AppState& state) {
  auto guard = state.pending_google.lock();
  if (guard.poisoned()) return Err(CommandError::from_message(kPendingLockPoisoned));
  return guard;
}

void clear_pending_google(AppState& state) {
  std::shared_ptr<PendingGoogleSignIn> dropped;  // wiped after the lock is released
  auto guard = state.pending_google.lock();
  if (guard.poisoned()) return;
  // Moving out leaves the slot null, which pending_google_email then reports as no sign-in in
  // progress.
  dropped = std::move(*guard);
}

Result<std::string, CommandError> pending_google_email(AppState& state) {
  auto guard = pending_lock(state);
  if (!guard) return Err(std::move(guard).error());
  if (!**guard) return Err(CommandError::with_code(ErrorCode::oauth, kSignInNotInProgress));
  return (**guard)->email();
}

// For callers that let go of the lock and came back: the email tells whether the pending sign-in
// was replaced.
Result<void, CommandError> still_the_same_sign_in(const PendingGoogleSignIn& pending, std::string_view email) {
  if (pending.email() != email) return Err(CommandError::with_code(ErrorCode::oauth, kAnotherSignInStarted));
  return Ok();
}

}  // namespace zorvic::client
