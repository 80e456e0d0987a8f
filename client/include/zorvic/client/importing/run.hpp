// Running a prepared import: its entries become new secrets of the signed-in
// account, one after the other, each in the project the file named for it
// (found among the account's projects, ASCII case aside, or created). One run
// at a time; the page polls the progress; the run stops at the first entry
// that cannot be saved and answers which one and why, with the counts.
//
//   auto outcome = co_await importing::run_import(state, token, include_existing);
//
// A run that is refused before it takes the entries (another run going, the
// vault locked, a token that is not the prepared import's) leaves the prepared
// import where it was, so the page's token works again once the cause is
// gone; a run that took them consumes them, also when it stops at the first.
//
// An entry whose answer was lost after it went out counts by what the server
// holds: read again, a server that stored it makes it imported and the run
// goes on; one that did not (or cannot be read) stops the run there with code
// "unconfirmed", as the server may still store it.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/importing/candidates.hpp"
#include "zorvic/client/records/import_export.hpp"
#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client::importing {

inline constexpr const char* kImportAlreadyRunning =
    "another import is still running; wait for it to finish, then try again";
inline constexpr const char* kImportTokenReplaced =
    "another file has been read for import since this one; choose the file again";
inline constexpr const char* kNothingToImport = "there is nothing waiting to be imported; choose the file again";

// Holds `import_running` for one run; its end, however the run ends, resets
// the progress to (0, 0) and then clears the flag.
class ImportRunning {
 public:
  // The run's claim: none when another run holds the flag.
  static std::optional<ImportRunning> claim(AppState& state);
  ImportRunning(ImportRunning&& other) noexcept;
  ImportRunning& operator=(ImportRunning&&) = delete;
  ~ImportRunning();

 private:
  explicit ImportRunning(AppState& state);
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<Mutex<ImportProgress>> progress_;
};

// Stores (saved, total); a poisoned progress lock leaves it as it was.
void set_import_progress(AppState& state, std::uint64_t saved, std::uint64_t total);

// The guard step that takes the prepared import of `ticket` out of the vault:
// the signed-in user id and the entries, or none when nothing is prepared. A
// prepared import of another ticket refuses and stays.
Result<std::pair<std::int64_t, std::optional<PreparedEntries>>, CommandError> take_prepared_import(
    AppState& state, std::uint32_t ticket);

// The candidates to try, in order: the new entries, and those already in the
// vault when asked for; the rest are dropped (wiped).
Candidates retain_importable(PreparedEntries entries, bool include_existing);

// The first listed project whose name equals `name` with ASCII letters taken
// without case.
const api::ProjectView* find_project_by_name(const std::vector<api::ProjectView>& projects, std::string_view name);

// "run_import" after the picked file was let go.
asio::awaitable<Result<ImportOutcome, CommandError>> run_import(AppState& state, std::uint32_t token,
                                                                bool include_existing);

}  // namespace zorvic::client::importing
