// The one pending Google sign-in of the process: what `google_sign_in` learnt
// from the server, parked in `AppState::pending_google` until `google_unlock`
// (an existing account) or `google_create_account` (a new one) finishes it.
// In memory only; the page never sees the token or the ticket it holds.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "zorvic/api/account.hpp"
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"
#include "zorvic/sync.hpp"

namespace zorvic::client {

// The Google address belongs to an account: the sign-in's client carrying the
// answered token, and the whole answer.
struct PendingSignedIn {
  ApiClient api;
  api::SessionResponse session;
};

// No account yet: the sign-in's client (no token), the sign-up ticket and the
// Google address.
struct PendingRegistration {
  ApiClient api;
  SecretString ticket;
  std::string email;
};

struct PendingGoogleSignIn {
  std::variant<PendingSignedIn, PendingRegistration> stage;

  // The account's e-mail (signed in) or the Google address (sign-up).
  const std::string& email() const noexcept;
};

inline constexpr const char* kPendingLockPoisoned = "pending sign-in lock poisoned";
inline constexpr const char* kSignInNotInProgress = "that sign-in is no longer in progress; start it again";
inline constexpr const char* kAnotherSignInStarted = "another sign-in started in the meantime; try again";

using PendingGuard = Mutex<std::shared_ptr<PendingGoogleSignIn>>::Guard;

// The locked pending sign-in, or "pending sign-in lock poisoned" (code "error").
Result<PendingGuard, CommandError> pending_lock(AppState& state);

// Forgets the pending sign-in; does nothing when the lock is poisoned.
void clear_pending_google(AppState& state);

// A copy of the pending sign-in's e-mail, whichever its stage; "that sign-in
// is no longer in progress; start it again" (code "oauth") when none is
// pending.
Result<std::string, CommandError> pending_google_email(AppState& state);

// Success when the pending sign-in's e-mail is `email`, byte for byte;
// otherwise "another sign-in started in the meantime; try again" (code "oauth").
Result<void, CommandError> still_the_same_sign_in(const PendingGoogleSignIn& pending, std::string_view email);

}  // namespace zorvic::client
