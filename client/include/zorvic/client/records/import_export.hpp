// The page's records of import and export: the preview of an import file, the
// outcome of an import, an export's contents, the picked file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/common.hpp"

namespace zorvic::client {

// The kind of an import file.
enum class ImportSource : std::uint8_t { zorvic_export, csv };
constexpr std::array<std::string_view, 2> json_names(ImportSource) { return {"zorvic_export", "csv"}; }

// One entry found in an import file, as the preview lists it. The username
// and address come out of the decrypted file: wiped when dropped.
struct ImportEntry {
  std::uint64_t row = 0;
  std::string name;
  SecretString username;
  SecretString url;
  std::optional<std::string> project;
  std::uint64_t extra_fields = 0;
  bool already_in_vault = false;
  bool repeated_in_file = false;

  static constexpr auto json_schema() {
    using T = ImportEntry;
    return json::record("ImportEntry", json::field("row", &T::row), json::field("name", &T::name),
                        json::field("username", &T::username), json::field("url", &T::url),
                        json::field("project", &T::project), json::field("extra_fields", &T::extra_fields),
                        json::field("already_in_vault", &T::already_in_vault),
                        json::field("repeated_in_file", &T::repeated_in_file));
  }
  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

// One entry that cannot be imported.
struct ImportProblem {
  std::uint64_t row = 0;
  std::string name;
  std::string reason;

  static constexpr auto json_schema() {
    using T = ImportProblem;
    return json::record("ImportProblem", json::field("row", &T::row), json::field("name", &T::name),
                        json::field("reason", &T::reason));
  }
  friend bool operator==(const ImportProblem&, const ImportProblem&) = default;
};

// The answer of "prepare_picked_import".
struct ImportPreview {
  ImportSource source = ImportSource::csv;
  std::vector<ImportEntry> entries;
  std::vector<ImportProblem> problems;
  std::vector<std::string> new_projects;
  // None when the server sets no limit.
  std::optional<std::uint64_t> room;
  std::optional<std::uint64_t> project_room;
  std::uint32_t token = 0;
  std::uint64_t named_after_sites = 0;
  std::uint64_t to_import = 0;
  std::uint64_t to_import_with_existing = 0;
  std::uint64_t in_vault = 0;
  std::uint64_t repeated_in_file = 0;

  static constexpr auto json_schema() {
    using T = ImportPreview;
    return json::record("ImportPreview", json::field("source", &T::source), json::field("entries", &T::entries),
                        json::field("problems", &T::problems), json::field("new_projects", &T::new_projects),
                        json::field("room", &T::room), json::field("project_room", &T::project_room),
                        json::field("token", &T::token), json::field("named_after_sites", &T::named_after_sites),
                        json::field("to_import", &T::to_import),
                        json::field("to_import_with_existing", &T::to_import_with_existing),
                        json::field("in_vault", &T::in_vault), json::field("repeated_in_file", &T::repeated_in_file));
  }
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

// Why an import stopped before the end; `why` is this program's own phrase
// (`failure_reason`), never the server's words.
struct ImportStop {
  std::string entry;
  CommandError error;
  std::string why;

  static constexpr auto json_schema() {
    using T = ImportStop;
    return json::record("ImportStop", json::field("entry", &T::entry), json::field("error", &T::error),
                        json::field("why", &T::why));
  }
  friend bool operator==(const ImportStop&, const ImportStop&) = default;
};

// The answer of "run_import".
struct ImportOutcome {
  std::uint64_t imported = 0;
  std::uint64_t skipped_existing = 0;
  std::uint64_t not_imported = 0;
  std::optional<ImportStop> stopped;

  static constexpr auto json_schema() {
    using T = ImportOutcome;
    return json::record("ImportOutcome", json::field("imported", &T::imported),
                        json::field("skipped_existing", &T::skipped_existing),
                        json::field("not_imported", &T::not_imported), json::field("stopped", &T::stopped));
  }
  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

// The answer of "export_vault".
struct ExportResult {
  std::string contents;
  std::uint64_t exported = 0;
  std::vector<std::string> skipped;

  static constexpr auto json_schema() {
    using T = ExportResult;
    return json::record("ExportResult", json::field("contents", &T::contents), json::field("exported", &T::exported),
                        json::field("skipped", &T::skipped));
  }
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// The answer of "pick_import_file".
struct PickedImportFile {
  std::string file_name;
  ImportSource kind = ImportSource::csv;

  static constexpr auto json_schema() {
    return json::record("PickedImportFile", json::field("file_name", &PickedImportFile::file_name),
                        json::field("kind", &PickedImportFile::kind));
  }
  friend bool operator==(const PickedImportFile&, const PickedImportFile&) = default;
};

}  // namespace zorvic::client
