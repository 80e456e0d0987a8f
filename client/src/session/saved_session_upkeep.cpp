/*
 * Keeps the saved copy of a session on disk in step with the one in memory, and decides whether a
 * record read back can be reopened. The resave functions reseal one part of session.saved_session
 * in place and then write the whole record. decide_reopen goes the other way and builds a Session
 * without a vault from a record. Failures to write or delete are logged and not returned, so
 * callers never learn of them.
 */
#include "zorvic/client/session/saved_session_upkeep.hpp"

#include <system_error>

#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

void delete_saved_session(const std::filesystem::path& path) {
  if (auto r = saved_session::delete_file(path); !r)
    ZLOG_WARN("zorvic_client", "could not delete the saved session", {{"error", r.error().message}});
}

// Whether the directory or the save fails, the file at path is then deleted, so that a later start
// does not pick up an outdated record.
void save_session_for_restart(const std::filesystem::path& path, const SavedSession& record, WallTime now) {
  std::string failure;
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) failure = IoError::from_errno(ec.value()).message;
  }
  if (failure.empty()) {
    if (auto saved = save_saved_session(path, record, now); !saved) failure = saved.error().message;
  }
  if (failure.empty()) return;
  ZLOG_WARN("zorvic_client", "could not save the session for biometric unlock after a restart", {{"error", failure}});
  delete_saved_session(path);
}

void save_session_for_restart(const AppState& state, const SavedSession& record) {
  save_session_for_restart(state.saved_session_path, record, state.clock->wall_now());
}

void resave_credentials(const AppState& state, Session& session) {
  auto token = session.api_client.token();
  // Without a device-sealed session, a token and the key to seal with, nothing is written and the
  // file stays as it was.
  if (!session.device_sealed || !token || !session.credentials_key) return;
  if (!session.saved_session) return;
  Credentials credentials{SecretString(*token), session.password_login, session.google_email};
  SavedSession& record = *session.saved_session;
  record.credentials = saved_session::seal_credentials(*session.credentials_key, record.user_id, credentials);
  save_session_for_restart(state, record);
}

void resave_device_credential(const AppState& state, Session& session) {
  if (!session.device_sealed || !session.device_credential_key || !session.saved_session) return;
  saved_session::seal_device_credential(*session.saved_session, *session.device_credential_key,
                                        session.device_credential);
  save_session_for_restart(state, *session.saved_session);
}

ReopenDecision decide_reopen(const SavedSession& record, const std::optional<EnrolledAccount>& enrolled,
                             std::string_view default_server, const ApiClientOptions& api_options) {
  if (record.format != kSavedSessionFormat) return RefuseSavedSession{"it is in another format"};
  if (!enrolled || enrolled->user_id != record.user_id || enrolled->email != text::to_lower(text::trim(record.email))) {
    return RefuseSavedSession{"biometric unlock is not on for its account"};
  }
  auto address = sign_in_address(default_server, record.server_url);
  if (!address) return RefuseSavedSession{"this build does not sign in to its server"};
  // Tested after the refusals above, so a signed-out record is kept only while its format, account
  // and server still fit.
  if (!record.signed_in) return KeepSavedSession{};
  // The client talks to the address that was checked, in its normalised form.
  auto api = ApiClient::create(*address, api_options);
  if (!api) return RefuseSavedSession{api.error().to_string()};
  // The vault is empty, so the session starts out locked. password_login and google_email are part
  // of the sealed credentials, which are not opened here, so they start with fixed values.
  return ReopenSession{Session{
      .device_id = std::nullopt,
      .saved_session = record,
      .api_client = std::move(*api),
      .email = record.email,
      .encrypted_private_key = record.encrypted_private_key,
      .google_email = std::nullopt,
      .device_sealed = record.device,
      .device_credential = std::nullopt,
      .fingerprint = std::nullopt,
      .vault = std::nullopt,
      .caught = {},
      .icon_cache = {},
      .user_id = record.user_id,
      .password_login = true,
      .credentials_key = std::nullopt,
      .device_credential_key = std::nullopt,
  }};
}

}  // namespace zorvic::client
