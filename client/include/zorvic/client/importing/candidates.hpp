// Import candidates: the rows of an import source (an entry of this program's
// own export file, or a record of another password manager's CSV export)
// turned into logins ready to save, or into problems the preview explains.
//
//   ParsedImport parsed = importing::from_export(std::move(contents.secrets));
//   for (const Candidate& c : parsed.candidates) ...   // title, payload, project
//   for (const ImportProblem& p : parsed.problems) ... // row, title, reason
//
// Every row runs the same validation and sealing that saving runs later (one
// trial seal under a throw-away key), so a row that would fail is a problem
// before anything is saved. Rows, fields and candidates keep their texts in
// wiping types: a row's buffers are overwritten when it is dropped, whether it
// became a candidate, a problem or neither. Nothing here keeps state, takes a
// lock or talks to the server; the functions run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/client/records/import_export.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client::importing {

// One extra field as a source gave it, before any validation.
struct RawField {
  SecretString label;
  SecretString value;
  bool secret = false;
};
using RawFields = std::vector<RawField, WipingAllocator<RawField>>;

// One source row; consumed by `candidate_from_row`.
struct ImportRow {
  SecretString kind;      // the CSV type cell, trimmed and lower-cased; empty otherwise
  SecretString name;      // exactly as read
  SecretString folder;    // the folder or grouping cell, or the export entry's project
  SecretString username;  // exactly as read
  SecretString password;
  SecretString url;
  SecretString notes;
  RawFields fields;       // in source order
};

// One importable login.
struct Candidate {
  SecretString name;                    // the title: trimmed, never empty, at most 200 bytes
  SecretPayload payload;                // texts as read; extra fields with fresh ids
  std::optional<SecretString> project;  // trimmed, 1 to 100 characters
  std::uint64_t row = 0;                // in the source, from the reader
  bool named_after_site = false;        // the title or one of its words names the login's site
};
using Candidates = std::vector<Candidate, WipingAllocator<Candidate>>;

// What both readers answer: candidates and problems in source order (so both
// sorted by row), and the kind of source.
struct ParsedImport {
  Candidates candidates;
  std::vector<ImportProblem> problems;
  ImportSource source = ImportSource::csv;
};

// The reasons of a row that cannot be imported (beside the seal's own texts).
inline constexpr const char* kNoPasswordReason = "it has no password, and zorvic needs one to save a login";
// The title of a row without a usable name.
inline constexpr const char* kUntitled = "Imported login";

// The entries of a decrypted export file, numbered from 1; their texts move
// into the rows. Never fails: every entry becomes a candidate or a problem.
ParsedImport from_export(ExportedSecrets secrets);

// Turns one row into a candidate appended to `out.candidates`, or into a
// problem appended to `out.problems`. Every text of the row is first made
// well-formed UTF-8 (ill-formed parts become U+FFFD).
void candidate_from_row(ParsedImport& out, std::uint64_t row, ImportRow input);

// A source's rows with their numbers, in source order.
struct NumberedRow {
  std::uint64_t row = 0;
  ImportRow input;
};
using NumberedRows = std::vector<NumberedRow, WipingAllocator<NumberedRow>>;

// `candidate_from_row` for every row, the results appended in row order. On a
// thread of the runtime the rows are worked on side by side over the cores
// (each costs a trial seal); elsewhere one after the other.
void candidates_from_rows(ParsedImport& out, NumberedRows rows);

// The title rule: the name trimmed, a trailing " (username)" cut off, "Imported
// login" when nothing is left, at most 200 bytes cut at a character boundary.
SecretString import_title(std::string_view name, std::string_view username);

// The site key of a URL text: its host (WHATWG parsing, with "https://" tried
// in front when the text alone gives no host), trailing dots removed, ASCII
// lower-cased; none when there is no host or it holds no dot.
std::optional<SecretString> site_of(std::string_view text);

// Whether `text` names the same site as `entry_site`: `text` has a site key,
// and either the entry has none, or the two keys without their leading "www."
// are equal or one ends with "." followed by the other.
bool same_site(const std::optional<SecretString>& entry_site, std::string_view text);

// The extra fields of a row with validated labels and fresh ids, or the reason
// of the first refused label (the fields built so far are wiped).
Result<CustomFields, std::string> try_collect_custom_fields(RawFields fields);

// A core error as a reason: the invalid-input kind's own message, every other
// kind's display text.
std::string reason_text(const CryptoError& error);

}  // namespace zorvic::client::importing
