// Preparing an import: the picked file's entries compared with the vault and
// with each other, the room the account has left, and the preview the page
// shows. The entries stay in the unlocked vault under the preparation's ticket
// (the preview's `token`) until a run takes them, a cancel drops them, a newer
// preparation replaces them or the vault locks.
//
// The desktop's "prepare_picked_import" reads the file on the blocking pool,
// turns its text into candidates there (`read_import_text`, which opens an
// export file with its passphrase) and then awaits `prepare_import`:
//
//   const std::uint32_t ticket = importing::begin_import_read(state);
//   ... read the file ...
//   auto parsed = co_await blocking(read job);        // ParsedImport or CommandError
//   auto preview = co_await importing::prepare_import(state, ticket, std::move(*parsed));
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zorvic/api/account.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/importing/candidates.hpp"
#include "zorvic/client/records/import_export.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client::importing {

// A new ticket for a pick or a preparation: the counter's value before one
// atomic step (it wraps from 4294967295 to 0). A read that started later has
// the larger ticket.
std::uint32_t begin_import_read(AppState& state);

// A text whose heap blocks are wiped when released.
using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// What makes two entries the same login: the trimmed name fully lower-cased,
// the trimmed username and the trimmed URL, compared byte for byte.
struct DuplicateKey {
  WipedText name;
  WipedText username;
  WipedText url;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};
struct DuplicateKeyHash {
  std::size_t operator()(const DuplicateKey& k) const noexcept;
};
using DuplicateKeys = std::unordered_set<DuplicateKey, DuplicateKeyHash>;

DuplicateKey duplicate_key(std::string_view name, std::string_view username, std::string_view url);
// Adds the key of every listed secret that opened (own and shared alike).
void vault_duplicate_keys(DuplicateKeys& keys, const std::vector<SecretSummary>& summaries);

// The preview's line of one candidate.
ImportEntry import_entry(const Candidate& candidate, bool already_in_vault, bool repeated_in_file);

// The projects the entries name that the account does not have, each once
// (names equal when they match with ASCII letters taken without case), in the
// form met first.
std::vector<std::string> new_projects(const PreparedEntries& entries, const std::vector<api::ProjectView>& projects);

// How many more secrets the account may own and how many more projects it may
// have: none when the server names no quotas, since then it sets no limit
// (a negative quota counts as 0).
struct ImportRoom {
  std::optional<std::uint64_t> secrets;
  std::optional<std::uint64_t> projects;
};
ImportRoom import_room(const api::Capabilities& capabilities, const std::vector<SecretSummary>& vault,
                       std::size_t project_count);

// The preview and the entries behind it, side by side.
struct PreparedPreview {
  ImportPreview preview;
  PreparedImport prepared;
};
PreparedPreview build_preview(ParsedImport parsed, std::uint32_t ticket, const std::vector<SecretSummary>& vault,
                              const std::vector<api::ProjectView>& projects, const api::Capabilities& capabilities);

// Keeps the prepared import in the vault of the signed-in account `user_id`,
// unless one of an equal or larger ticket is held (then the new one is
// dropped and the held one stays). Refuses a poisoned session lock, nobody
// signed in, a locked vault and another account signed in; on a refusal the
// new entries are dropped and a held import stays as it was.
Result<void, CommandError> store_prepared_import(AppState& state, std::int64_t user_id, PreparedImport prepared);

// The candidates and problems of an import file's text (valid UTF-8): an
// export file of this program opened with `passphrase`, any other text read as
// CSV. Slow (Argon2id for an export file, a trial seal per row): run it on the
// blocking pool. Wipes the text and the passphrase before it returns, on every
// path.
Result<ParsedImport, CommandError> read_import_text(SecretBytes text, std::optional<SecretString> passphrase);

// Steps after the read: the vault's secrets, the projects and the server's
// quotas, then the preview; the entries are stored under `ticket`.
asio::awaitable<Result<ImportPreview, CommandError>> prepare_import(AppState& state, std::uint32_t ticket,
                                                                    ParsedImport parsed);

}  // namespace zorvic::client::importing
