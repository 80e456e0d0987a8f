// The vault export: the secrets the person can read, sealed under an export
// passphrase of its own into one file text that the page then hands to the
// save command. Nothing is written to disk here.
//
//   auto result = co_await exporting::export_vault(state, std::move(account_pw),
//                                                  std::move(export_pw), include_shared);
//   // result->contents: the file text; exported: entries sealed; skipped: names
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/import_export.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client::exporting {

// The fewest characters an export passphrase has (the page's minimum passphrase length).
inline constexpr std::size_t kMinExportPassphraseChars = 12;

// One entry of the file from a listed secret and its opened payload; the
// project is the name the account sees it under, its own or the sharer's.
ExportedSecret exported_secret(const api::SecretView& secret, const SecretPayload& payload);

// The guard step that opens the listed secrets with the unlocked vault's keys
// (only the account's own unless `include_shared`): the entries, and the names
// of those that would not open (logged, not fatal). Refuses another account
// than `user_id`.
Result<std::pair<ExportedSecrets, std::vector<std::string>>, CommandError> collect_exported_secrets(
    AppState& state, std::int64_t user_id, const std::vector<api::SecretView>& listed, bool include_shared);

// "export_vault": checks both passphrases (the export one at least 12
// characters and not the account's), verifies the account passphrase, lists
// and opens the secrets, seals them on the blocking pool and records the
// usage event. Both passphrases are wiped on every path.
asio::awaitable<Result<ExportResult, CommandError>> export_vault(AppState& state, SecretString account_passphrase,
                                                                 SecretString export_passphrase, bool include_shared);

}  // namespace zorvic::client::exporting
