// Keeping "device-only/saved-session.json" in step with the signed-in session,
// and the rule by which start-up reopens a saved session. Every operation here
// runs with the session lock held by its caller (start-up excepted).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/client/session/session.hpp"

namespace zorvic::client {

// Writes the record to the saved-session path, creating its folder first. A
// failure is logged and the file is then deleted.
void save_session_for_restart(const AppState& state, const SavedSession& record);
void save_session_for_restart(const std::filesystem::path& path, const SavedSession& record, WallTime now);

// Deletes the saved-session file; a failure is logged.
void delete_saved_session(const std::filesystem::path& path);

// Reseals the session's current credentials (token, passphrase flag, Google
// address) into its saved record and saves it; only for a session that holds
// the device pair, a token and the credentials key.
void resave_credentials(const AppState& state, Session& session);

// Reseals the session's device credential into its saved record and saves
// it; only with the device pair, the device-credential key and a record.
void resave_device_credential(const AppState& state, Session& session);

// What start-up does with a saved record.
struct ReopenSession {
  Session session;  // locked
};
struct KeepSavedSession {};  // signed out on this device: no session, the file stays
struct RefuseSavedSession {
  std::string reason;  // logged; the file is deleted
};
using ReopenDecision = std::variant<ReopenSession, KeepSavedSession, RefuseSavedSession>;

// The reopening rule: format 2, an enrolled account with the record's user id
// and e-mail, the built-in default server, signed in, and an API client for
// the checked address.
ReopenDecision decide_reopen(const SavedSession& record, const std::optional<EnrolledAccount>& enrolled,
                             std::string_view default_server, const ApiClientOptions& api_options = {});

}  // namespace zorvic::client
