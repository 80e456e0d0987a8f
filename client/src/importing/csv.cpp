#include "zorvic/client/importing/csv.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zorvic/text.hpp"

namespace zorvic::client::importing {
namespace {

using Cells = std::vector<SecretString, WipingAllocator<SecretString>>;

// Reads the records of a CSV text one at a time into a reused list of cells.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : t_(text) {}

  // The next record: its cells are the first `count` of `cells`, `line` the
  // line it begins on. False at the end of the text.
  bool next(Cells& cells, std::size_t& count, std::uint64_t& line) {
    while (i_ < t_.size() && (t_[i_] == '\n' || t_[i_] == '\r')) skip_line_break();  // empty lines
    if (i_ >= t_.size()) return false;
    line = line_;
    count = 0;
    for (;;) {
      if (count == cells.size()) cells.emplace_back();
      SecretString& cell = cells[count++];
      cell.clear();
      read_field(cell);
      if (i_ >= t_.size()) return true;
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      skip_line_break();
      return true;
    }
  }

 private:
  void skip_line_break() {
    if (t_[i_] == '\r' && i_ + 1 < t_.size() && t_[i_ + 1] == '\n') ++i_;
    ++i_;
    ++line_;
  }

  // Counts the line breaks inside a quoted part [from, to).
  void count_lines(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (t_[k] == '\n') ++line_;
      else if (t_[k] == '\r' && (k + 1 >= t_.size() || t_[k + 1] != '\n')) ++line_;
    }
  }

  // One field up to (not including) its comma, line break or the end.
  void read_field(SecretString& cell) {
    if (i_ < t_.size() && t_[i_] == '"') {
      ++i_;
      for (;;) {
        const std::size_t q = t_.find('"', i_);
        const std::size_t end = q == std::string_view::npos ? t_.size() : q;
        cell.append(t_.substr(i_, end - i_));
        count_lines(i_, end);
        i_ = end;
        if (q == std::string_view::npos) return;  // never closed: the rest of the text
        ++i_;
        if (i_ < t_.size() && t_[i_] == '"') {  // "" stands for one quote
          cell.push_back('"');
          ++i_;
          continue;
        }
        break;  // closed; what follows up to the delimiter joins the field
      }
    }
    std::size_t end = t_.find_first_of(",\r\n", i_);
    if (end == std::string_view::npos) end = t_.size();
    cell.append(t_.substr(i_, end - i_));
    i_ = end;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::uint64_t line_ = 1;
};

enum Role : std::size_t { password, name, url, username, notes, totp, folder, fields, type, role_count };

constexpr std::array<std::array<std::string_view, 4>, Role::role_count> kRoleNames = {{
    {"password", "login_password"},
    {"name", "title"},
    {"url", "login_uri", "website", "uri"},
    {"username", "login_username", "login name", "user name"},
    {"notes", "note", "extra", "comments"},
    {"login_totp", "otpauth", "totp"},
    {"folder", "grouping"},
    {"fields"},
    {"type"},
}};

constexpr std::array<std::string_view, 5> kIgnoredColumns = {"fav", "favorite", "archived", "reprompt", "collections"};

constexpr std::string_view kOneTimeCodeLabel = "One-time code secret";
constexpr std::string_view kUnlabelledField = "Field";

struct ExtraColumn {
  std::size_t index;
  std::string label;  // the header cell trimmed, in its own letter case
};

struct Columns {
  std::array<std::optional<std::size_t>, Role::role_count> role;
  std::vector<ExtraColumn> extra;
};

std::vector<std::string> normalized_headers(const std::vector<std::string>& header) {
  std::vector<std::string> out;
  out.reserve(header.size());
  for (const std::string& h : header) out.push_back(text::to_lower(text::trim(h)));
  return out;
}

bool is_extra_column(const Columns& c, std::size_t index, std::string_view normalized) {
  if (normalized.empty()) return false;
  for (std::string_view ignored : kIgnoredColumns)
    if (normalized == ignored) return false;
  for (const auto& chosen : c.role)
    if (chosen == index) return false;
  return true;
}

Columns find_columns(const std::vector<std::string>& header) {
  const std::vector<std::string> normalized = normalized_headers(header);
  Columns c;
  for (std::size_t role = 0; role < Role::role_count; ++role) {
    for (std::string_view name : kRoleNames[role]) {
      if (name.empty()) break;
      for (std::size_t i = 0; i < normalized.size() && !c.role[role]; ++i)
        if (normalized[i] == name) c.role[role] = i;
      if (c.role[role]) break;
    }
  }
  for (std::size_t i = 0; i < normalized.size(); ++i)
    if (is_extra_column(c, i, normalized[i])) c.extra.push_back(ExtraColumn{i, std::string(text::trim(header[i]))});
  return c;
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// The next line of a "fields" cell from `pos` (split at LF, a CR before the LF
// dropped); none at the end.
std::optional<std::string_view> next_field_line(std::string_view cell, std::size_t& pos) {
  if (pos > cell.size()) return std::nullopt;
  std::size_t lf = cell.find('\n', pos);
  if (lf == std::string_view::npos) lf = cell.size();
  std::string_view line = cell.substr(pos, lf - pos);
  if (lf < cell.size() && line.ends_with('\r')) line.remove_suffix(1);
  pos = lf + 1;
  return line;
}

// The extra fields of one "fields" cell: "label: value" a line, a line without
// a label becoming a field labelled "Field".
void parse_fields_column(std::string_view cell, RawFields& out) {
  std::size_t pos = 0;
  while (auto line = next_field_line(cell, pos)) {
    if (is_blank(*line)) continue;
    const std::size_t colon = line->find(": ");
    if (colon != std::string_view::npos && !is_blank(line->substr(0, colon))) {
      out.push_back(
          RawField{SecretString(text::trim(line->substr(0, colon))), SecretString(line->substr(colon + 2)), true});
    } else {
      out.push_back(RawField{SecretString(kUnlabelledField), SecretString(*line), true});
    }
  }
}

ImportRow build_row(const Columns& c, Cells& cells, std::size_t count) {
  auto cell = [&](Role role) -> std::string_view {
    const auto& i = c.role[role];
    return i && *i < count ? cells[*i].view() : std::string_view();
  };
  // Moves a role's cell into the row (each column serves one role only).
  auto take = [&](Role role, SecretString& into) {
    const auto& i = c.role[role];
    if (i && *i < count) into = std::move(cells[*i]);
  };
  ImportRow row;
  if (auto kind = text::trim(cell(Role::type)); !kind.empty()) row.kind = SecretString(text::to_lower(kind));
  if (cell(Role::fields).size()) parse_fields_column(cell(Role::fields), row.fields);
  if (!is_blank(cell(Role::totp)))
    row.fields.push_back(RawField{SecretString(kOneTimeCodeLabel), SecretString(cell(Role::totp)), true});
  for (const ExtraColumn& e : c.extra)
    if (e.index < count && !is_blank(cells[e.index].view()))
      row.fields.push_back(RawField{SecretString(e.label), std::move(cells[e.index]), true});
  take(Role::name, row.name);
  take(Role::folder, row.folder);
  take(Role::username, row.username);
  take(Role::password, row.password);
  take(Role::url, row.url);
  take(Role::notes, row.notes);
  return row;
}

}  // namespace

Result<ParsedImport, std::string> from_csv(std::string_view text) {
  if (text.size() > kMaxCsvBytes)
    return Err("this file is over " + std::to_string(kMaxCsvBytes / 1048576) +
               " MB, too large to be a password export");
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  RecordReader reader(text);
  Cells cells;
  std::size_t count = 0;
  std::uint64_t line = 0;
  std::vector<std::string> header;
  if (reader.next(cells, count, line)) {
    for (std::size_t i = 0; i < count; ++i) header.push_back(text::from_utf8_lossy(cells[i].view()));
  }
  const Columns columns = find_columns(header);
  if (!columns.role[Role::password]) return Err(std::string(kCsvNoPasswordColumn));

  NumberedRows rows;
  for (std::size_t number = 0; reader.next(cells, count, line); ++number) {
    if (number >= kMaxCsvRecords)
      return Err("this file has more than " + std::to_string(kMaxCsvRecords) +
                 " entries; split it and import each part");
    bool blank = true;
    for (std::size_t i = 0; i < count && blank; ++i) blank = is_blank(cells[i].view());
    if (blank) continue;
    rows.push_back(NumberedRow{line, build_row(columns, cells, count)});
  }
  ParsedImport parsed;
  parsed.source = ImportSource::csv;
  candidates_from_rows(parsed, std::move(rows));
  return parsed;
}

}  // namespace zorvic::client::importing
