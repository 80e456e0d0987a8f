/*
 * Moves the session in AppState through its states: installed with an open vault, locked, stripped
 * of its device unlock data, or cleared at sign-out. It also turns the session into summaries for
 * callers, where a session without a vault counts as locked. Where the saved file changes along
 * with the session, the session guard is still held, so that memory and disk move together. The
 * address functions at the end decide which server a sign-in may use, and decide_reopen relies on
 * them too.
 */
#include "zorvic/client/session/session_steps.hpp"

#include "zorvic/client/session/saved_session_upkeep.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client {

CommandError vault_locked_error() { return CommandError::with_code(ErrorCode::vault_locked, kVaultLocked); }

Result<UserSummary, CommandError> summary_of(const Session& session) {
  if (!session.vault) return Err(vault_locked_error());
  return UserSummary{session.email, session.api_client.base(), session.vault->identity.public_key().fingerprint(),
                     session.password_login, session.google_email};
}

// A locked session is a normal answer here, not an error. Its fingerprint comes from the session
// itself, because the identity it was computed from went away with the vault.
Result<SessionInfo, CommandError> session_info_of(const Session& session) {
  if (!session.vault) return SessionInfo(LockedInfo{session.email, session.fingerprint});
  auto summary = summary_of(session);
  if (!summary) return Err(std::move(summary).error());
  return SessionInfo(std::move(*summary));
}

// Replaces whatever session is held with a fresh, unlocked one. The device id is the one thing
// carried over from the saved file, and only if that file belongs to the same user. On a poisoned
// lock the old session and the file are left untouched.
Result<UserSummary, CommandError> install_session(AppState& state, ApiClient api_client, AccountFacts facts,
                                                  Identity identity, Key32 self_wrap_key) {
  // Taken first, because identity is moved into the vault below.
  std::string fingerprint = identity.public_key().fingerprint();
  Session fresh{
      .device_id = std::nullopt,
      .saved_session = std::nullopt,
      .api_client = std::move(api_client),
      .email = std::move(facts.email),
      .encrypted_private_key = std::move(facts.encrypted_private_key),
      .google_email = std::move(facts.google_email),
      .device_sealed = std::nullopt,
      .device_credential = std::nullopt,
      .fingerprint = std::move(fingerprint),
      .vault = UnlockedVault{nullptr, {}, std::move(identity), self_wrap_key},
      .caught = {},
      .icon_cache = {},
      .user_id = facts.user_id,
      .password_login = facts.password_login,
      .credentials_key = std::nullopt,
      .device_credential_key = std::nullopt,
  };
  // The vault has its own copy by now, so the key is not left behind in the parameter.
  self_wrap_key = Key32();
  // Built while fresh still holds its values; it is moved from further down.
  auto summary = summary_of(fresh);
  if (!summary) return Err(std::move(summary).error());
  {
    auto guard = state.session.lock();
    if (guard.poisoned()) return Err(CommandError::from_message(kSessionLockPoisoned));
    // Must come before the delete below, which removes the only place this function can read the
    // device id from. A file that cannot be read costs the device id but does not stop the
    // sign-in.
    auto saved = load_saved_session(state.saved_session_path);
    if (!saved) {
      ZLOG_WARN("zorvic_client", "could not read the saved session for its device id",
                {{"error", saved.error().message}});
    } else if (*saved && (*saved)->user_id == fresh.user_id) {
      fresh.device_id = (*saved)->device_id;
    }
    *guard = std::move(fresh);  // a session held before is dropped, its keys wiped
    ++state.vaults_opened;
    delete_saved_session(state.saved_session_path);
  }
  stamp_activity(state);
  return summary;
}

void clear_local_session(AppState& state) { clear_local_session_of(state, std::nullopt); }

// Returns false, with nothing changed, only when a session of another user is held. With no
// user_id given, or no session held, it goes on to the saved file and returns true even if that
// file cannot be read. A poisoned lock is logged and the session is dropped all the same.
bool clear_local_session_of(AppState& state, std::optional<std::int64_t> user_id) {
  auto guard = state.session.lock();
  if (guard.poisoned()) ZLOG_ERROR("zorvic_client", "session lock poisoned while clearing the session");
  if (user_id && guard->has_value() && (*guard)->user_id != *user_id) return false;
  guard->reset();
  auto saved = load_saved_session(state.saved_session_path);
  if (!saved) {
    ZLOG_WARN("zorvic_client", "could not read the saved session at sign-out", {{"error", saved.error().message}});
    return true;
  }
  if (!*saved) return true;
  SavedSession& record = **saved;
  // A record with a device id is kept but marked signed out, so that install_session can find the
  // id at the next sign-in and decide_reopen answers KeepSavedSession. Without a device id there
  // is nothing to keep, and the file goes.
  if (record.device_id) {
    record.signed_in = false;
    save_session_for_restart(state, record);
  } else {
    delete_saved_session(state.saved_session_path);
  }
  return true;
}

Result<void, CommandError> lock(AppState& state) {
  {
    // Asked to lock while the session lock is poisoned: the keys go all the
    // same (as the automatic rules do), and the failure is still answered.
    auto guard = state.session.lock();
    if (guard.poisoned()) {
      if (guard->has_value()) (*guard)->vault.reset();
      return Err(CommandError::from_message(kSessionLockPoisoned));
    }
  }
  // Dropping the vault is what locks the session. The email, fingerprint and API client stay, so
  // session_info can still describe it.
  auto locked = with_session(state, [](Session& session) { session.vault.reset(); });
  return_freed_memory();
  return locked;
}

// Removes everything that lets this device unlock the session later, while the session itself
// stays signed in and its vault is not touched. If no session is held, or it belongs to another
// user, that counts as success and the saved file is left alone.
Result<void, CommandError> disarm(AppState& state, std::int64_t user_id) {
  auto guard = state.session.lock();
  if (guard.poisoned()) return Err(CommandError::from_message(kSessionLockPoisoned));
  if (!guard->has_value() || (*guard)->user_id != user_id) return Ok();
  Session& session = **guard;
  session.device_sealed.reset();
  if (session.device_credential) {
    // The id outlives the credential, so it is copied out before the credential is cleared and
    // reset.
    session.device_id = session.device_credential->id;
    session.device_credential->secret.clear();
    session.device_credential.reset();
  }
  session.saved_session.reset();
  session.credentials_key.reset();
  session.device_credential_key.reset();
  delete_saved_session(state.saved_session_path);
  return Ok();
}

Result<std::optional<SessionInfo>, CommandError> session_info(AppState& state) {
  auto guard = state.session.lock();
  if (guard.poisoned()) return Err(CommandError::from_message(kSessionLockPoisoned));
  if (!guard->has_value()) return std::optional<SessionInfo>();
  // Runs before the info is built, under the same guard, so the answer shows the session as this
  // call leaves it.
  lock_if_idle(state, **guard);
  auto info = session_info_of(**guard);
  if (!info) return Err(std::move(info).error());
  return std::optional<SessionInfo>(std::move(*info));
}

Result<std::vector<std::string>, CommandError> startup_warnings(AppState& state) {
  auto guard = state.warnings.lock();
  if (guard.poisoned()) return Err(CommandError::from_message("warnings lock poisoned"));
  // Hands the warnings over once: the list is left empty, so a second call returns nothing unless
  // more were added.
  return std::exchange(*guard, {});
}

Result<std::optional<EnrolledAccount>, CommandError> read_enrollment(AppState& state) {
  auto guard = state.enrollment.lock();
  if (guard.poisoned()) return Err(CommandError::from_message("biometric unlock setting lock poisoned"));
  return *guard;
}

// Returns the remembered address, trimmed, if it is neither the current nor the earlier default
// server. Both sides are compared in parsed form, not as text. An address that does not parse is
// returned too, while a missing or blank one gives none.
std::optional<std::string> stranded_address(const AppState& state, const std::optional<std::string>& remembered) {
  if (!remembered) return std::nullopt;
  const std::string_view trimmed = text::trim(*remembered);
  if (trimmed.empty()) return std::nullopt;
  auto address = ServerAddress::parse(trimmed);
  if (!address) return std::string(trimmed);
  for (const std::string* known : {&state.default_server, &state.earlier_default_server}) {
    auto parsed = ServerAddress::parse(*known);
    if (parsed && *parsed == *address) return std::nullopt;
  }
  return std::string(trimmed);
}

Result<std::string, CommandError> normalize_server_url(std::string_view text) {
  auto address = ServerAddress::parse(text);
  if (!address) return Err(CommandError::with_code(ErrorCode::crypto, address.error().message()));
  auto parsed = url::Url::parse(address->str());
  if (!parsed) {
    return Err(CommandError::from_message("invalid server URL: " + std::string(url::message(parsed.error()))));
  }
  const auto host = parsed->host();
  if (!host || host->empty()) return Err(CommandError::from_message("server URL must include a host"));
  if (parsed->scheme() == "http" && !url::is_loopback(*parsed)) {
    return Err(CommandError::from_message(
        "http:// is only allowed for localhost; use https:// for a remote server so your login "
        "credential is not sent in the clear"));
  }
  return address->str();
}

// Both addresses are compared in normalised form, so differences that parsing removes do not
// matter. A default server that does not parse matches nothing, and every sign-in is then refused.
Result<std::string, CommandError> sign_in_address(std::string_view default_server, std::string_view text) {
  auto normalized = normalize_server_url(text);
  if (!normalized) return normalized;
  auto pinned = ServerAddress::parse(default_server);
  if (pinned && pinned->str() == *normalized) return normalized;
  return Err(CommandError::with_code(
      ErrorCode::server_pinned, "this app only signs in to " + std::string(default_server) + ", not " + *normalized));
}

Result<std::string, CommandError> sign_in_address(const AppState& state, std::string_view text) {
  return sign_in_address(state.default_server, text);
}

}  // namespace zorvic::client
