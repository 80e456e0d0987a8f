// The reader of other password managers' CSV exports (Bitwarden, 1Password,
// Chrome, Apple Passwords and anything with the same header names).
//
//   auto parsed = importing::from_csv(text);   // ParsedImport, or the refusal text
//   if (!parsed) return CommandError::with_code(ErrorCode::invalid, parsed.error());
//
// The dialect: an optional UTF-8 byte-order mark; the first record is the
// header; comma-separated; records end at LF, CR or CRLF outside quotes;
// empty lines are no records; a field may be quoted ("" inside stands for ");
// a quote inside an unquoted field, and whatever follows a closing quote, is
// ordinary text; records may be shorter or longer than the header; nothing is
// trimmed. Columns are found by their trimmed, lower-cased header names:
//
//   password  "password", "login_password"            (required)
//   name      "name", "title"
//   url       "url", "login_uri", "website", "uri"
//   username  "username", "login_username", "login name", "user name"
//   notes     "notes", "note", "extra", "comments"
//   one-time code "login_totp", "otpauth", "totp"     (a hidden extra field)
//   folder    "folder", "grouping"
//   fields    "fields"                                 (one "label: value" a line)
//   type      "type"
//
// Every other column with a header that is not "fav", "favorite", "archived",
// "reprompt" or "collections" gives a hidden extra field labelled with its
// header. A record whose every field is blank is skipped (it still counts
// towards the limit). Each record goes to `candidate_from_row` with the number
// of the line it begins on.
//
// The cells live in wiping buffers; everything read is wiped on every way out,
// a refusal half-way included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zorvic/client/importing/candidates.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client::importing {

inline constexpr std::size_t kMaxCsvBytes = 16777216;  // measured before the byte-order mark goes
inline constexpr std::size_t kMaxCsvRecords = 10000;   // after the header, blank records included

// The refusals of a whole file.
inline constexpr const char* kCsvNoPasswordColumn =
    "this file has no password column. zorvic can import the CSV export of Bitwarden, 1Password, Chrome and "
    "Apple Passwords";

// The candidates and problems of a CSV export (source "csv"), or the text that
// refuses the whole file: over 16 MiB, no password column, more than 10000
// records.
Result<ParsedImport, std::string> from_csv(std::string_view text);

}  // namespace zorvic::client::importing
