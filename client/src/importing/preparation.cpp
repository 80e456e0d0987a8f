/*
 * Turns the content of a file into entries ready to import and a preview of what importing them
 * would do. read_import_text decodes an export or a CSV text into candidates. prepare_import then
 * fetches the account's secrets, projects and limits, has build_preview mark each candidate as
 * new, in the vault or repeated in the file, and leaves the entries in the unlocked vault. The
 * ticket from begin_import_read links the two halves: it orders competing preparations and goes
 * out in the preview as the token that names the stored import.
 */
#include "zorvic/client/importing/preparation.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "zorvic/client/importing/csv.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client::importing {
namespace {

constexpr const char* kExportNeedsPassphrase = "this is a zorvic export; enter the passphrase it was saved with";
constexpr const char* kWrongExportPassphrase = "that is not the passphrase this export was saved with";

// No quotas give no value, meaning no known limit, which differs from 0, meaning full. A negative
// limit counts as 0. The comparison comes before the subtraction because the numbers are unsigned:
// a limit of 100 with 130 used gives 0, not a huge wrapped number.
std::optional<std::uint64_t> room_left(const std::optional<api::AccountQuotas>& quotas,
                                       std::int64_t api::AccountQuotas::*member, std::uint64_t used) {
  if (!quotas) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>((*quotas).*member, 0));
  return used >= limit ? 0 : limit - used;
}

}  // namespace

// fetch_add returns the value before the increment, so each later read holds a higher ticket until
// the counter wraps. store_prepared_import relies on that order.
std::uint32_t begin_import_read(AppState& state) { return state.next_import_ticket.fetch_add(1); }

std::size_t DuplicateKeyHash::operator()(const DuplicateKey& k) const noexcept {
  const std::hash<std::string_view> h;
  std::size_t seed = h(k.name);
  // The running seed enters each step, so the order of the parts matters: swapping username and
  // URL normally gives another hash.
  for (const WipedText* t : {&k.username, &k.url}) seed ^= h(*t) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

// Two entries count as the same when their trimmed names match regardless of letter case and their
// trimmed usernames and URLs match exactly. " Mail " and "mail" with equal other parts collide,
// while usernames "Ann" and "ann" stay distinct.
DuplicateKey duplicate_key(std::string_view name, std::string_view username, std::string_view url) {
  std::string lowered = text::to_lower(text::trim(name));
  DuplicateKey key{WipedText(lowered), WipedText(text::trim(username)), WipedText(text::trim(url))};
  // The key holds its own copy by now. The whole capacity is wiped, not just the length, before
  // the plain string gives its memory back.
  wipe(lowered.data(), lowered.capacity());
  return key;
}

// A summary with an error adds no key, so a candidate equal to that secret is not recognised as
// already in the vault.
void vault_duplicate_keys(DuplicateKeys& keys, const std::vector<SecretSummary>& summaries) {
  for (const SecretSummary& s : summaries)
    if (!s.error) keys.insert(duplicate_key(s.name, s.username.view(), s.url.view()));
}

// Copies what the preview shows and leaves the candidate intact, since build_preview moves it
// afterwards. Extra fields are passed on as a number, without their contents.
ImportEntry import_entry(const Candidate& c, bool already_in_vault, bool repeated_in_file) {
  ImportEntry e;
  e.row = c.row;
  e.name = std::string(c.name.view());
  e.username = c.payload.username;
  e.url = c.payload.url;
  if (c.project) e.project = std::string(c.project->view());
  e.extra_fields = c.payload.fields.size();
  e.already_in_vault = already_in_vault;
  e.repeated_in_file = repeated_in_file;
  return e;
}

// Lists each missing project once, in the order and spelling of its first appearance. The lambda
// also searches the growing output: with "Work" existing, the entries "work", "Home" and "HOME"
// give just "Home".
std::vector<std::string> new_projects(const PreparedEntries& entries, const std::vector<api::ProjectView>& projects) {
  std::vector<std::string> out;
  auto known = [&](std::string_view name) {
    for (const api::ProjectView& p : projects)
      if (text::equals_ascii_case_insensitive(p.name, name)) return true;
    for (const std::string& n : out)
      if (text::equals_ascii_case_insensitive(n, name)) return true;
    return false;
  };
  for (const PreparedEntry& e : entries)
    if (e.candidate.project && !known(e.candidate.project->view())) out.emplace_back(e.candidate.project->view());
  return out;
}

// Secrets of other owners do not count against the secret limit, while every listed project counts
// against the project limit.
ImportRoom import_room(const api::Capabilities& capabilities, const std::vector<SecretSummary>& vault,
                       std::size_t project_count) {
  const auto owned = static_cast<std::uint64_t>(
      std::count_if(vault.begin(), vault.end(), [](const SecretSummary& s) { return s.is_owner; }));
  return ImportRoom{room_left(capabilities.quotas, &api::AccountQuotas::secrets, owned),
                    room_left(capabilities.quotas, &api::AccountQuotas::projects, project_count)};
}

PreparedPreview build_preview(ParsedImport parsed, std::uint32_t ticket, const std::vector<SecretSummary>& vault,
                              const std::vector<api::ProjectView>& projects, const api::Capabilities& capabilities) {
  PreparedPreview out;
  ImportPreview& preview = out.preview;
  preview.source = parsed.source;
  preview.problems = std::move(parsed.problems);
  preview.token = ticket;
  const ImportRoom room = import_room(capabilities, vault, projects.size());
  preview.room = room.secrets;
  preview.project_room = room.projects;

  DuplicateKeys in_vault;
  in_vault.reserve(vault.size());
  vault_duplicate_keys(in_vault, vault);
  DuplicateKeys in_file;
  in_file.reserve(parsed.candidates.size());
  preview.entries.reserve(parsed.candidates.size());
  out.prepared.ticket = ticket;
  out.prepared.entries.reserve(parsed.candidates.size());
  for (Candidate& c : parsed.candidates) {
    // The key and the preview entry must be made before the candidate is moved at the end of the
    // loop body.
    DuplicateKey key = duplicate_key(c.name.view(), c.payload.username.view(), c.payload.url.view());
    const bool already_in_vault = in_vault.contains(key);
    const bool repeated_in_file = !in_file.insert(std::move(key)).second;
    preview.entries.push_back(import_entry(c, already_in_vault, repeated_in_file));
    // A repeat within the file outranks a match in the vault, so each entry gets one mark and is
    // counted once. With A in the vault and a file of A, A, B, B, the marks are InVault,
    // RepeatedInFile, New, RepeatedInFile: to_import is 1, to_import_with_existing 2, in_vault 1
    // and repeated_in_file 2.
    const Duplicate mark = repeated_in_file   ? Duplicate::RepeatedInFile
                           : already_in_vault ? Duplicate::InVault
                                              : Duplicate::New;
    preview.named_after_sites += c.named_after_site;
    preview.to_import += mark == Duplicate::New;
    preview.to_import_with_existing += mark != Duplicate::RepeatedInFile;
    preview.in_vault += mark == Duplicate::InVault;
    preview.repeated_in_file += mark == Duplicate::RepeatedInFile;
    out.prepared.entries.push_back(PreparedEntry{std::move(c), mark});
  }
  // Runs after the loop because it reads the project names from the candidates now held in the
  // prepared entries.
  preview.new_projects = new_projects(out.prepared.entries, projects);
  return out;
}

// Preparations can finish out of order. If ticket 5 is stored first, a late ticket 4 is dropped
// and the call still succeeds.
Result<void, CommandError> store_prepared_import(AppState& state, std::int64_t user_id, PreparedImport prepared) {
  return with_unlocked_vault_of(state, user_id, [&](Session&, UnlockedVault& vault) {
    if (!vault.prepared_import || vault.prepared_import->ticket < prepared.ticket)
      vault.prepared_import = std::make_shared<PreparedImport>(std::move(prepared));
  });
}

// Each failed request returns before anything is stored, so an earlier prepared import stays in
// place. The user id taken at the start is used again for storing, because the session may change
// during the awaits.
asio::awaitable<Result<ImportPreview, CommandError>> prepare_import(AppState& state, std::uint32_t ticket,
                                                                    ParsedImport parsed) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto vault = co_await list_secrets(state);
  if (!vault) co_return Err(std::move(vault).error());
  auto projects = co_await account->client.list_projects();
  if (!projects) co_return Err(failed_request_of(state, account->user_id, std::move(projects).error()));
  auto capabilities = co_await account->client.capabilities();
  if (!capabilities) co_return Err(failed_request_of(state, account->user_id, std::move(capabilities).error()));
  PreparedPreview p = build_preview(std::move(parsed), ticket, *vault, *projects, *capabilities);
  // Stored before the preview is returned, so its token already has an import behind it when the
  // caller sees it.
  if (auto stored = store_prepared_import(state, account->user_id, std::move(p.prepared)); !stored)
    co_return Err(std::move(stored).error());
  co_return std::move(p.preview);
}

Result<ParsedImport, CommandError> read_import_text(SecretBytes text, std::optional<SecretString> passphrase) {
  if (export_file::looks_like_export(text.span())) {
    if (!passphrase || passphrase->empty())
      return Err(CommandError::with_code(ErrorCode::invalid, kExportNeedsPassphrase));
    // Both the text and the passphrase are cleared before the result is examined, so the failure
    // paths below drop them too.
    auto contents = export_file::open(passphrase->view(), text.span());
    text.clear();
    passphrase->clear();
    if (!contents) {
      if (contents.error().kind() == CryptoError::Kind::Decrypt)
        return Err(CommandError::with_code(ErrorCode::locked, kWrongExportPassphrase));
      return Err(user_facing(contents.error()));
    }
    return from_export(std::move(contents->secrets));
  }
  if (passphrase) passphrase->clear();
  // The parser reads through a view of these bytes, so they can be cleared only once it has
  // returned.
  auto parsed = from_csv(text.view());
  text.clear();
  if (!parsed) return Err(CommandError::with_code(ErrorCode::invalid, std::move(parsed).error()));
  return std::move(*parsed);
}

}  // namespace zorvic::client::importing
