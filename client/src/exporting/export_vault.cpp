/*
 * Exports the vault as one sealed text under a passphrase of its own. export_vault checks both
 * passphrases locally, has the account passphrase verified, lists the secrets from the server,
 * decrypts them through collect_exported_secrets and hands the slow sealing to zorvic::blocking.
 * The user id obtained at verification is passed to the later steps, so that they act for that
 * same user. Secrets that cannot be decrypted do not stop the export; their names are returned
 * beside the result.
 */
#include "zorvic/client/exporting/export_vault.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client::exporting {
namespace {

constexpr const char* kSamePassphrase = "choose a different passphrase for the file from the one for your account";

}  // namespace

ExportedSecret exported_secret(const api::SecretView& secret, const SecretPayload& payload) {
  ExportedSecret e;
  e.name = SecretString(secret.name);
  // The project is a variant, and each alternative has a name. The visitor returns a view into
  // `secret`, which is copied into the SecretString before the view ends.
  if (secret.project)
    e.project =
        SecretString(std::visit([](const auto& p) -> std::string_view { return p.name; }, secret.project->value));
  e.username = payload.username;
  e.password = payload.password;
  e.url = payload.url;
  e.notes = payload.notes;
  e.fields.reserve(payload.fields.size());
  // A field's id is not carried into the export; try_collect_custom_fields gives each field a new
  // one on import.
  for (const CustomField& f : payload.fields) {
    ExportedField field;
    field.label = f.label;
    field.value = f.value;
    field.secret = f.secret;
    e.fields.push_back(std::move(field));
  }
  return e;
}

Result<std::pair<ExportedSecrets, std::vector<std::string>>, CommandError> collect_exported_secrets(
    AppState& state, std::int64_t user_id, const std::vector<api::SecretView>& listed, bool include_shared) {
  using Collected = std::pair<ExportedSecrets, std::vector<std::string>>;
  return with_unlocked_vault_of(state, user_id, [&](const Session&, const UnlockedVault& vault) {
    Collected out;
    out.first.reserve(listed.size());
    for (const api::SecretView& secret : listed) {
      // Secrets left out because someone else owns them are not counted as skipped; the second
      // list holds only failed decryptions.
      if (!include_shared && !secret.is_owner) continue;
      auto payload = decrypt_view(vault, secret);
      if (!payload) {
        ZLOG_WARN("zorvic_client::export", "cannot decrypt secret for export",
                  {{"secret_id", secret.id}, {"error", payload.error().message}});
        out.second.push_back(secret.name);
        // One damaged secret must not cost the user the rest, so its name is noted and the loop
        // goes on.
        continue;
      }
      out.first.push_back(exported_secret(secret, *payload));
    }
    return out;
  });
}

asio::awaitable<Result<ExportResult, CommandError>> export_vault(AppState& state, SecretString account_passphrase,
                                                                 SecretString export_passphrase, bool include_shared) {
  // Counts Unicode scalars, not bytes: "é" as one code point counts once although it takes two
  // bytes. Both checks come before any request is made.
  if (text::count_scalars(export_passphrase.view()) < kMinExportPassphraseChars)
    co_return Err(CommandError::with_code(
        ErrorCode::invalid,
        "use at least " + std::to_string(kMinExportPassphraseChars) + " characters for the export passphrase"));
  // Has to run before account_passphrase is moved into the verification below.
  if (constant_time_equal(export_passphrase.view(), account_passphrase.view()))
    co_return Err(CommandError::with_code(ErrorCode::invalid, kSamePassphrase));

  // Declared outside the block because they are all that outlives it.
  std::optional<ApiClient> api;
  std::int64_t user_id = 0;
  {
    auto verified = co_await verify_current_passphrase(state, std::move(account_passphrase));
    if (!verified) co_return Err(std::move(verified).error());
    api.emplace(verified->api_client);
    user_id = verified->user_id;
  }  // the hash and the key material go here, wiped

  auto listed = co_await api->list_secrets();
  if (!listed) co_return Err(failed_request_of(state, user_id, std::move(listed).error()));
  auto collected = collect_exported_secrets(state, user_id, *listed, include_shared);
  if (!collected) co_return Err(std::move(collected).error());
  auto skipped = std::move(collected->second);

  ExportContents contents{rfc3339::Instant::from_system(state.clock->wall_now()), std::move(collected->first)};
  // Taken before `contents` moves into the job, which also empties the list.
  const std::uint64_t count = contents.secrets.size();
  // The job owns the passphrase and the secrets and is `mutable` so that it can clear both as soon
  // as the text is sealed.
  auto job = [passphrase = std::move(export_passphrase), contents = std::move(contents)]() mutable {
    auto text = export_file::seal(passphrase.view(), contents);
    passphrase.clear();
    contents.secrets.clear();
    return text;
  };
  // Only a starting value, since the assignment happens inside the try; it is either replaced
  // there or the catch returns.
  Result<std::string, CryptoError> sealed = Err(CryptoError::kdf());
  try {
    sealed = co_await zorvic::blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return Err(CommandError::from_message(std::string("export task failed: ") + e.what()));
  }
  if (!sealed) co_return Err(user_facing(sealed.error()));
  // Recorded only after a successful seal, and with a bucket instead of the exact number of
  // secrets.
  record(state, UsageEvent::export_finished(count_bucket(count)));
  co_return ExportResult{std::move(*sealed), count, std::move(skipped)};
}

}  // namespace zorvic::client::exporting
