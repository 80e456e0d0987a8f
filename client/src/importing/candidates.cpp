/*
 * Turns rows read from another program's file, or from a zorvic export, into import candidates or
 * into problems with a reason. build_candidate judges one row: it repairs the text, forms the
 * title, refuses rows that could not be saved and seals the payload once on trial, so that a row
 * the encryption rejects shows up before the import starts. The site helpers compare host names to
 * tell whether a title merely names the entry's web site. Results are appended in row order, and
 * secrets are moved from stage to stage, not copied.
 */
#include "zorvic/client/importing/candidates.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "zorvic/runtime.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client::importing {
namespace {

// Replaces a text holding ill-formed UTF-8 with its repaired form; the old
// buffer is wiped when it is released.
void make_well_formed(SecretString& s) {
  if (text::is_valid_utf8(s.view())) return;
  SecretString repaired;
  repaired.reserve(s.size() + 8);
  text::append_utf8_lossy(repaired, s.view());
  s = std::move(repaired);
}

void make_well_formed(ImportRow& row) {
  for (SecretString* s : {&row.kind, &row.name, &row.folder, &row.username, &row.password, &row.url, &row.notes})
    make_well_formed(*s);
  for (RawField& f : row.fields) {
    make_well_formed(f.label);
    make_well_formed(f.value);
  }
}

// The separators between the words of a title, beside white space.
bool is_word_separator(char32_t c) noexcept {
  // A hyphen and a full stop are not separators, so a host name such as my-site.com stays in one
  // piece.
  switch (c) {
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U',':
    case U':':
    case U';':
    case U'|':
    case U'/':
    case U'<':
    case U'>':
    case U'"':
    case U'\'':
    case U'\u2013':
    case U'\u2014':
    case U'\u2018':
    case U'\u2019':
    case U'\u201C':
    case U'\u201D': return true;
    default: return text::is_white_space(c);
  }
}

// Whether a text could have a dotted host: an ASCII text without "." or "%"
// cannot (IDNA maps other full stops to ".", and "%2E" decodes to one).
bool may_hold_dot(std::string_view s) noexcept {
  // A cheap test that spares most words of a title a URL parse. Bytes from 0x80 up pass because
  // they may be part of a full stop in another script.
  for (char c : s)
    if (c == '.' || c == '%' || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool same_site_if_dotted(const std::optional<SecretString>& site, std::string_view text) {
  return may_hold_dot(text) && same_site(site, text);
}

bool names_site(const std::optional<SecretString>& site, std::string_view title) {
  // The whole title is tried first, since a URL in it would be cut at its slashes below.
  if (same_site_if_dotted(site, title)) return true;
  std::size_t start = 0;
  // The round at i == title.size() closes the last word. "GitHub (github.com)" yields "GitHub" and
  // "github.com", and the second matches a site github.com.
  for (std::size_t i = 0; i <= title.size();) {
    bool end = i == title.size();
    text::Utf8Step st{0, 1, false};
    if (!end) st = text::decode_utf8_at(title, i);
    if (end || (st.well_formed && is_word_separator(st.code_point))) {
      if (i > start && same_site_if_dotted(site, title.substr(start, i - start))) return true;
      if (end) break;
      start = i + st.length;
    }
    i += st.length;
  }
  return false;
}

std::string_view without_www(std::string_view s) noexcept {
  while (s.starts_with("www.")) s.remove_prefix(4);
  return s;
}

// `a` ends with "." followed by `b`.
bool is_subdomain_of(std::string_view a, std::string_view b) noexcept {
  // The dot check keeps lookalikes apart: "mail.example.com" is under "example.com",
  // "notexample.com" is not.
  return a.size() > b.size() && a.ends_with(b) && a[a.size() - b.size() - 1] == '.';
}

// The host of a URL text, when it parses and has a non-empty one.
std::optional<SecretString> host_of(std::string_view text) {
  auto u = url::Url::parse(text);
  if (!u) return std::nullopt;
  auto host = u->host();
  if (!host || host->empty()) return std::nullopt;
  return SecretString(*host);
}

std::optional<SecretString> project_of(std::string_view folder) {
  std::string_view p = text::trim(folder);
  if (p.empty()) return std::nullopt;
  // Trimmed before the cut so that leading spaces do not use up the limit, and again after it
  // because the cut may end on a space.
  p = text::trim(text::truncate_chars(p, secret::kMaxProjectNameChars));
  if (p.empty()) return std::nullopt;
  return SecretString(p);
}

bool holds_nul(const SecretString& s) { return s.view().find('\0') != std::string_view::npos; }

// Where a row holds a NUL character, if anywhere it would be saved: a zero
// byte inside a secret is cut short, or read differently, by whatever later
// handles it as C text (the clipboard, a form filled in, another program
// reading an export).
const char* part_holding_nul(const ImportRow& row) {
  const std::pair<const SecretString*, const char*> parts[] = {
      {&row.name, "its name"},         {&row.folder, "its folder"}, {&row.username, "its username"},
      {&row.password, "its password"}, {&row.url, "its URL"},       {&row.notes, "its notes"},
  };
  for (const auto& [text, where] : parts)
    if (holds_nul(*text)) return where;
  for (const RawField& f : row.fields) {
    if (holds_nul(f.label)) return "the label of one of its extra fields";
    if (holds_nul(f.value)) return "the value of one of its extra fields";
  }
  return nullptr;
}

// A title as the preview shows it: a NUL character as U+FFFD.
std::string shown_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == '\0') out += "\uFFFD";
    else out.push_back(c);
  }
  return out;
}

// A reason for a row without a password, by the kind of entry it is.
std::string no_password_reason(std::string_view kind) {
  const char* what = kind == "note"       ? "a secure note"
                     : kind == "card"     ? "a card"
                     : kind == "identity" ? "an identity"
                                          : nullptr;
  // A kind outside the three named ones, or an empty one, gets the general reason.
  if (!what) return kNoPasswordReason;
  return std::string("it is ") + what + ", and zorvic imports logins";
}

}  // namespace

std::string reason_text(const CryptoError& error) {
  return error.kind() == CryptoError::Kind::InvalidInput ? error.detail() : error.message();
}

SecretString import_title(std::string_view name, std::string_view username) {
  std::string_view n = text::trim(name);
  const std::string_view u = text::trim(username);
  if (!u.empty() && n.size() >= u.size() + 3) {
    // The 3 stands for " (" and ")". For "GitHub (bob)" and the username "bob" the cut is 12 - 3 -
    // 3 = 6, which leaves "GitHub". A title of just "(bob)" is too short for this and stays whole.
    const std::size_t cut = n.size() - u.size() - 3;
    if (n.substr(cut, 2) == " (" && n.substr(cut + 2, u.size()) == u && n.back() == ')')
      n = text::trim(n.substr(0, cut));
  }
  if (n.empty()) return SecretString(kUntitled);
  if (n.size() > secret::kMaxNameBytes) {
    // n[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves back,
    // so no character is split.
    std::size_t cut = secret::kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(n[cut]) & 0xC0) == 0x80) --cut;
    n = text::trim(n.substr(0, cut));
  }
  return SecretString(n);
}

std::optional<SecretString> site_of(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  auto host = host_of(t);
  if (!host) {
    // A text such as "github.com/login" has no scheme and gives no host at first, so it is tried
    // once more as an https address.
    SecretString with_scheme("https://");
    with_scheme.append(t);
    host = host_of(with_scheme.view());
    if (!host) return std::nullopt;
  }
  std::string_view h = host->view();
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  // A host without a dot, such as "localhost", does not count as a site. Trailing dots are gone by
  // now, so "localhost." does not pass either.
  if (h.empty() || h.find('.') == std::string_view::npos) return std::nullopt;
  SecretString key;
  key.reserve(h.size());
  for (char c : h) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return key;
}

bool same_site(const std::optional<SecretString>& entry_site, std::string_view text) {
  const auto other = site_of(text);
  if (!other) return false;
  // An entry without a site of its own accepts any text that is a site, so a title like
  // "example.com" still counts as a site name.
  if (!entry_site) return true;
  const std::string_view a = without_www(other->view());
  const std::string_view b = without_www(entry_site->view());
  // Works in both directions: "login.example.com" and "example.com" match whichever of them
  // belongs to the entry.
  return a == b || is_subdomain_of(a, b) || is_subdomain_of(b, a);
}

Result<CustomFields, std::string> try_collect_custom_fields(RawFields fields) {
  CustomFields out;
  out.reserve(fields.size());
  for (RawField& raw : fields) {
    auto label = secret::validate_label(raw.label.view());
    // The first bad label fails the whole set, and the row becomes one problem instead of being
    // imported without that field.
    if (!label) return Err(reason_text(label.error()));
    CustomField field;
    field.id = SecretString(secret::new_field_id());
    field.label = SecretString(*label);
    // Wiped up to the capacity, not the size, so that characters beyond the end of the text are
    // covered too.
    wipe(label->data(), label->capacity());
    field.value = std::move(raw.value);
    field.secret = raw.secret;
    out.push_back(std::move(field));
  }
  return out;
}

namespace {

using RowOutcome = std::variant<Candidate, ImportProblem>;

// `trial` is a throw-away key that only the trial seals use (their records are
// dropped at once), so one fresh key serves a whole read.
RowOutcome build_candidate(std::uint64_t row, ImportRow input, const SecretKey& trial) {
  // Must come first, as the title, the checks and the sealing all work on the repaired text.
  make_well_formed(input);
  // Formed before the checks because a problem shows it to the user.
  SecretString title = import_title(input.name.view(), input.username.view());
  auto problem = [&](std::string reason) -> RowOutcome {
    return ImportProblem{row, shown_title(title.view()), std::move(reason)};
  };

  // Checked while the row is still complete; the moves below empty its parts.
  if (const char* where = part_holding_nul(input))
    return problem(std::string("there is a NUL character (a zero byte) in ") + where + ", which zorvic does not save");
  if (input.password.empty()) return problem(no_password_reason(input.kind.view()));
  auto fields = try_collect_custom_fields(std::move(input.fields));
  if (!fields) return problem(std::move(fields).error());

  SecretPayload payload;
  payload.username = std::move(input.username);
  payload.password = std::move(input.password);
  payload.url = std::move(input.url);
  payload.notes = std::move(input.notes);
  payload.fields = std::move(*fields);
  // The sealed record is dropped; only success matters. A failure is reported here with the reason
  // the encryption gives.
  if (auto sealed = trial.encrypt(title.view(), payload); !sealed) return problem(reason_text(sealed.error()));

  Candidate c;
  // Needs the URL and the title in place, so it runs before both are moved into the candidate.
  c.named_after_site = names_site(site_of(payload.url.view()), title.view());
  c.name = std::move(title);
  c.payload = std::move(payload);
  c.project = project_of(input.folder.view());
  c.row = row;
  return c;
}

void append(ParsedImport& out, RowOutcome outcome) {
  if (auto* c = std::get_if<Candidate>(&outcome)) out.candidates.push_back(std::move(*c));
  else out.problems.push_back(std::move(std::get<ImportProblem>(outcome)));
}

}  // namespace

void candidate_from_row(ParsedImport& out, std::uint64_t row, ImportRow input) {
  // Generates a trial key for this single row; candidates_from_rows shares one among all its rows.
  append(out, build_candidate(row, std::move(input), SecretKey::generate()));
}

void candidates_from_rows(ParsedImport& out, NumberedRows rows) {
  std::vector<std::optional<RowOutcome>, WipingAllocator<std::optional<RowOutcome>>> outcomes(rows.size());
  const SecretKey trial = SecretKey::generate();
  // Each call writes only the slot of its own index, so the results keep the order of the rows in
  // whatever order the calls run.
  for_each_index(rows.size(),
                 [&](std::size_t i) { outcomes[i] = build_candidate(rows[i].row, std::move(rows[i].input), trial); });
  rows.clear();
  out.candidates.reserve(out.candidates.size() + outcomes.size());
  // Every slot must have been filled by the loop above, as each optional is opened without a
  // check.
  for (auto& outcome : outcomes) append(out, std::move(*outcome));
}

ParsedImport from_export(ExportedSecrets secrets) {
  NumberedRows rows;
  rows.reserve(secrets.size());
  std::uint64_t number = 0;
  for (ExportedSecret& entry : secrets) {
    // Exported entries are numbered from 1 in file order. They then pass the same checks as rows
    // from elsewhere, so an entry without a password becomes a problem here too.
    ImportRow& row = rows.emplace_back(NumberedRow{++number, {}}).input;
    row.name = std::move(entry.name);
    if (entry.project) row.folder = std::move(*entry.project);
    row.username = std::move(entry.username);
    row.password = std::move(entry.password);
    row.url = std::move(entry.url);
    row.notes = std::move(entry.notes);
    row.fields.reserve(entry.fields.size());
    for (ExportedField& f : entry.fields)
      row.fields.push_back(RawField{std::move(f.label), std::move(f.value), f.secret});
  }
  secrets.clear();
  ParsedImport out;
  out.source = ImportSource::zorvic_export;
  candidates_from_rows(out, std::move(rows));
  return out;
}

}  // namespace zorvic::client::importing
