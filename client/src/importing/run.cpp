/*
 * Carries out a prepared import by saving its entries on the server one after another. run_import
 * claims the single running slot, takes the entries out of the vault by their ticket, leaves out
 * duplicates and passes the rest to save_entry, which finds or creates the project before storing
 * the secret. A shared progress value follows the number saved and is reset when the run ends. The
 * first failure stops the run, and what was saved before it stays and is reported in the outcome.
 */
#include "zorvic/client/importing/run.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/client/vault/secrets.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client::importing {
namespace {

// Changes only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through
// untouched: "CAFÉ" becomes "cafÉ".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The run's projects by ASCII-lower-cased name, listed the first time an
// entry names one.
struct ProjectMap {
  // Kept apart from the map's contents because an account without projects leaves the map empty
  // even after a listing.
  bool loaded = false;
  std::unordered_map<std::string, std::int64_t> ids;

  void load(const std::vector<api::ProjectView>& projects) {
    for (const api::ProjectView& p : projects) ids[ascii_lower(p.name)] = p.id;  // a later one takes the name
    loaded = true;
  }
};

// The session's client for the run of `user_id`.
Result<ApiClient, CommandError> run_import_api(AppState& state, std::int64_t user_id) {
  // The client is returned by value, so no reference into the session is held across the awaits
  // that follow.
  return with_unlocked_vault_of(state, user_id,
                                [](const Session& session, const UnlockedVault&) { return session.api_client; });
}

// Looks in the map first, then tries to create the project, and lists the projects again if the
// creation was refused as a conflict or left unconfirmed. Each success after a creation attempt is
// added to the map, so later entries with that name need no request.
asio::awaitable<Result<std::int64_t, CommandError>> resolve_project(AppState& state, std::int64_t user_id,
                                                                    std::string_view project, ProjectMap& map) {
  auto api = run_import_api(state, user_id);
  if (!api) co_return Err(std::move(api).error());
  if (!map.loaded) {
    auto listed = co_await api->list_projects();
    if (!listed) co_return Err(failed_request_of(state, user_id, std::move(listed).error()));
    map.load(*listed);
  }
  if (auto found = map.ids.find(ascii_lower(project)); found != map.ids.end()) co_return found->second;

  auto name = secret::validate_project_name(project);
  if (!name) co_return Err(user_facing(name.error()));
  api::ProjectName request{*name};  // named: a temporary inside co_await is destroyed twice by GCC 12
  auto created = co_await api->create_project(std::move(request));
  if (created) {
    map.ids[ascii_lower(*name)] = created->id;
    co_return created->id;
  }
  const ClientError::Kind refusal = created.error().kind();
  if (refusal != ClientError::Kind::Conflict && refusal != ClientError::Kind::Unconfirmed)
    co_return Err(failed_request_of(state, user_id, std::move(created).error()));
  // Made meanwhile under a name the map did not match, or made by this very
  // request whose answer was lost: look again.
  auto listed = co_await api->list_projects();
  if (!listed) co_return Err(failed_request_of(state, user_id, std::move(listed).error()));
  const api::ProjectView* existing = find_project_by_name(*listed, *name);
  // With no such project in the new listing, the creation error is reported, as it is the cause of
  // the failure.
  if (!existing) co_return Err(CommandError::from_client_error(std::move(created).error()));
  map.ids[ascii_lower(*name)] = existing->id;
  co_return existing->id;
}

// One entry: its project (found or made), then the secret.
asio::awaitable<Result<StoredSecret, CommandError>> save_entry(AppState& state, std::int64_t user_id,
                                                               const Candidate& c, ProjectMap& projects) {
  std::optional<std::int64_t> project_id;
  if (c.project) {
    auto id = co_await resolve_project(state, user_id, c.project->view(), projects);
    // Without its project the entry is not sent at all, rather than being stored outside it.
    if (!id) co_return Err(std::move(id).error());
    project_id = *id;
  }
  co_return co_await store_new_secret(state, user_id, std::string(c.name.view()), c.payload, project_id);
}

}  // namespace

std::optional<ImportRunning> ImportRunning::claim(AppState& state) {
  bool idle = false;
  // Testing and setting the flag is one atomic step, so of two simultaneous calls only one gets
  // the guard.
  if (!state.import_running->compare_exchange_strong(idle, true)) return std::nullopt;
  return ImportRunning(state);
}

// Copies both pointers from the state, so the destructor works without the AppState reference.
ImportRunning::ImportRunning(AppState& state) : running_(state.import_running), progress_(state.import_progress) {}

ImportRunning::ImportRunning(ImportRunning&& other) noexcept
    : running_(std::move(other.running_)), progress_(std::move(other.progress_)) {}

ImportRunning::~ImportRunning() {
  // claim moves a temporary guard into the optional it returns. Without this check, destroying
  // that temporary would free the slot at once.
  if (!running_) return;  // moved from
  {
    // Progress is reset, and its lock released, before the slot is freed. In the other order a new
    // run could start and have its first progress erased.
    auto progress = progress_->lock();
    if (!progress.poisoned()) *progress = ImportProgress{};
  }
  running_->store(false);
}

void set_import_progress(AppState& state, std::uint64_t saved, std::uint64_t total) {
  auto progress = state.import_progress->lock();
  if (!progress.poisoned()) *progress = ImportProgress{saved, total};
}

// Nothing prepared is a success with an empty second part, while a different ticket is an error
// that leaves the stored import untouched. A matching one is removed from the vault, so the same
// ticket cannot be run twice.
Result<std::pair<std::int64_t, std::optional<PreparedEntries>>, CommandError> take_prepared_import(
    AppState& state, std::uint32_t ticket) {
  using Taken = std::pair<std::int64_t, std::optional<PreparedEntries>>;
  return with_unlocked_vault(state, [&](Session& session, UnlockedVault& vault) -> Result<Taken, CommandError> {
    if (!vault.prepared_import) return Taken{session.user_id, std::nullopt};
    if (vault.prepared_import->ticket != ticket)
      return Err(CommandError::with_code(ErrorCode::invalid, kImportTokenReplaced));
    std::shared_ptr<PreparedImport> taken = std::move(vault.prepared_import);
    vault.prepared_import.reset();
    return Taken{session.user_id, std::move(taken->entries)};
  });
}

// The test is the exact opposite of the skip count in run_import, and the two must change
// together. For the marks InVault, RepeatedInFile, New, RepeatedInFile, one entry is kept and
// three are skipped, or two and two with include_existing.
Candidates retain_importable(PreparedEntries entries, bool include_existing) {
  Candidates kept;
  kept.reserve(entries.size());
  for (PreparedEntry& e : entries)
    if (e.duplicate == Duplicate::New || (include_existing && e.duplicate == Duplicate::InVault))
      kept.push_back(std::move(e.candidate));
  return kept;
}

// The result points into the given vector and is valid only while that vector is alive and
// unchanged. The first match wins, and none gives null.
const api::ProjectView* find_project_by_name(const std::vector<api::ProjectView>& projects, std::string_view name) {
  for (const api::ProjectView& p : projects)
    if (text::equals_ascii_case_insensitive(p.name, name)) return &p;
  return nullptr;
}

asio::awaitable<Result<ImportOutcome, CommandError>> run_import(AppState& state, std::uint32_t token,
                                                                bool include_existing) {
  // Claimed before the prepared import is taken, so a refused second call does not use it up. The
  // guard lives until the coroutine ends and frees the slot on every return path.
  std::optional<ImportRunning> running = ImportRunning::claim(state);
  if (!running) co_return Err(CommandError::with_code(ErrorCode::invalid, kImportAlreadyRunning));

  auto taken = take_prepared_import(state, token);
  if (!taken) co_return Err(std::move(taken).error());
  const std::int64_t user_id = taken->first;
  if (!taken->second) co_return Err(CommandError::with_code(ErrorCode::invalid, kNothingToImport));

  ImportOutcome outcome;
  // Counted before the next step moves the entries away.
  for (const PreparedEntry& e : *taken->second)
    if (e.duplicate == Duplicate::RepeatedInFile || (!include_existing && e.duplicate == Duplicate::InVault))
      ++outcome.skipped_existing;
  Candidates candidates = retain_importable(std::move(*taken->second), include_existing);
  const std::uint64_t total = candidates.size();
  set_import_progress(state, 0, total);

  ProjectMap projects;
  // Set when the session changed (locked, signed out, another account) while
  // the server was saving an entry: the run stops at the next one.
  std::optional<CommandError> interrupted;
  for (Candidate& c : candidates) {
    Result<StoredSecret, CommandError> saved = Err(CommandError{});
    if (interrupted) saved = Err(std::move(*interrupted));
    else saved = co_await save_entry(state, user_id, c, projects);
    if (!saved) {
      // Includes the entry that failed and those not yet tried: if the fourth of 10 fails, 3 are
      // imported and 7 are not.
      outcome.not_imported = total - outcome.imported;
      // The reason is read before the error is moved into the outcome.
      const std::string why = failure_reason(saved.error());
      outcome.stopped = ImportStop{std::string(c.name.view()), std::move(saved).error(), why};
      break;
    }
    // The server holds it: it is imported, whatever the session did meanwhile.
    ++outcome.imported;
    set_import_progress(state, outcome.imported, total);
    // After the last entry this is no longer looked at, so a session change during the final save
    // still leaves a complete run.
    interrupted = std::move(saved->unheld);
  }
  // A run stopped partway is recorded too, and returns its outcome as a success with the stop
  // details inside.
  record(state, UsageEvent::import_finished(count_bucket(outcome.imported)));
  co_return outcome;
}

}  // namespace zorvic::client::importing
