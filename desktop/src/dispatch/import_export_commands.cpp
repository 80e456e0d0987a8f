// The import and export commands that run as tasks: picking and preparing an
// import file, running the import, exporting the vault and saving the export
// file. The file dialogs, reads and writes happen here; the client library's
// importing and exporting operations do the rest.
#include "import_export_commands.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/exporting/export_vault.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/desktop/command_context.hpp"
#include "zorvic/desktop/reply.hpp"
#include "zorvic/desktop/picked_files.hpp"
#include "zorvic/desktop/sync_operations.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/text.hpp"

namespace zorvic::desktop {
namespace {

namespace importing = client::importing;

// Answers a prepare call that arrives when no picked path is stored.
constexpr const char* kChooseFileFirst = "choose a file to import first";
constexpr const char* kTicketNotHandedOut = "this read was not started with begin_import_read";

// Joins the subject and the reason: "the save" and "disk full" give "could not use the save: disk
// full".
client::CommandError could_not_use(client::ErrorCode code, std::string_view what, std::string_view why) {
  return client::CommandError::with_code(code, "could not use " + std::string(what) + ": " + std::string(why));
}

std::string failure_text(const std::exception& e) { return e.what(); }

// The filter only narrows what the dialog offers. The format is judged from the text by
// picked_import_file, so a .json file that does not look like an export is still reported as csv.
FileDialogRequest import_dialog() {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::open;
  r.filters = {FileFilter{"Password export", {"csv", "json"}}};
  return r;
}

FileDialogRequest export_dialog() {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::save;
  r.default_name = export_file_name();
  r.filters = {FileFilter{"zorvic export", {"json"}}};
  return r;
}

// The context is taken by value so that the coroutine's frame owns it across every suspension.
// State and picked import are fetched first, so a call that cannot finish is refused before a
// dialog opens.
asio::awaitable<Reply> pick_import_file_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  auto picked = c.picked_import();
  if (!picked) co_return std::move(picked).error();

  auto chosen = co_await await_dialog(c.app(), import_dialog());
  if (!chosen) co_return Reply::error(could_not_use(client::ErrorCode::storage, "the open dialog", chosen.error()));
  // The outer test was for a failed dialog; this one is for a dialog closed without a choice,
  // which is a null success and not an error.
  if (!*chosen) co_return Reply::null();
  std::filesystem::path path = std::move(**chosen);

  // The ticket is drawn after the dialog and before the read, so it marks when this read began,
  // not how long the dialog stood open.
  const std::uint32_t ticket = importing::begin_import_read(**state);
  // Captures a copy of the path, because the original is still needed after the read, when it is
  // moved into the picked import.
  auto classify = [path]() -> Result<client::PickedImportFile, client::CommandError> {
    auto text = read_import_file(path);
    if (!text) return Err(std::move(text).error());
    return picked_import_file(path, text->view());  // the text is wiped as it goes
  };
  // A placeholder that gives the variable a value outside the try block. It is never sent: either
  // the read replaces it or the catch block returns.
  Result<client::PickedImportFile, client::CommandError> file = Err(client::CommandError{});
  try {
    file = co_await zorvic::blocking(std::move(classify));
  } catch (const std::exception& e) {
    co_return Reply::error(could_not_use(client::ErrorCode::storage, "the chosen file", failure_text(e)));
  }
  if (!file) co_return Reply::error(file.error());
  // The path is stored only after the file was read and classified, and only if no newer ticket
  // got there first. A pick that was overtaken answers null, the same as a cancelled one.
  if (!(*picked)->set_if_newer(ticket, std::move(path))) co_return Reply::null();
  co_return Reply::of(*file);
}

// Reads the picked file again from its path, since picking stored the path and not the text.
// Reading and parsing are two separate blocking steps, and each turns a thrown exception into an
// error reply of its own.
asio::awaitable<Reply> prepare_picked_import_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  auto picked = c.picked_import();
  if (!picked) co_return std::move(picked).error();
  std::optional<SecretString> passphrase;
  if (!c.args().read("passphrase", passphrase)) co_return c.refused();

  auto path = (*picked)->path();
  if (!path) co_return Reply::error(client::CommandError::with_code(client::ErrorCode::invalid, kChooseFileFirst));
  const std::uint32_t ticket = importing::begin_import_read(**state);

  auto read = [p = *path] { return read_import_file(p); };
  Result<SecretBytes, client::CommandError> text = Err(client::CommandError{});
  try {
    text = co_await zorvic::blocking(std::move(read));
  } catch (const std::exception& e) {
    co_return Reply::error(could_not_use(client::ErrorCode::storage, "the chosen file", failure_text(e)));
  }
  if (!text) co_return Reply::error(text.error());
  // Ticket 0 and tickets not yet given out are turned away: with next_import_ticket at 5, tickets
  // 1 to 4 pass and 0 and 5 do not. The check comes before the costlier parsing.
  if (ticket == 0 || ticket >= (*state)->next_import_ticket.load())
    co_return Reply::error(client::CommandError::with_code(client::ErrorCode::invalid, kTicketNotHandedOut));

  // The lambda is mutable because it moves the text and the passphrase on; a const one would copy
  // them instead. It can therefore run only once.
  auto open = [text = std::move(*text), passphrase = std::move(passphrase)]() mutable {
    return importing::read_import_text(std::move(text), std::move(passphrase));
  };
  Result<importing::ParsedImport, client::CommandError> parsed = Err(client::CommandError{});
  try {
    parsed = co_await zorvic::blocking(std::move(open));
  } catch (const std::exception& e) {
    co_return Reply::error(client::CommandError::from_message("import task failed: " + failure_text(e)));
  }
  if (!parsed) co_return Reply::error(parsed.error());
  co_return Reply::from(co_await importing::prepare_import(**state, ticket, std::move(*parsed)));
}

// Takes the token of a prepared import and not a path, so the file is not read here. The arguments
// are read before the picked import is forgotten, so a refused call leaves it in place. Once they
// are accepted it is forgotten even if the import then fails.
asio::awaitable<Reply> run_import_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  auto picked = c.picked_import();
  if (!picked) co_return std::move(picked).error();
  std::uint32_t token = 0;
  bool include_existing = false;
  if (!c.args().read("token", token) || !c.args().read("includeExisting", include_existing)) co_return c.refused();
  (*picked)->forget();
  co_return Reply::from(co_await importing::run_import(**state, token, include_existing));
}

// Returns the exported text in the reply without touching the disk; save_export_file_command
// writes text it is given as an argument.
asio::awaitable<Reply> export_vault_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString account, exported;
  bool include_shared = false;
  // Reading stops at the first argument that fails, and the refusal is sent before any export work
  // starts.
  if (!c.args().read("accountPassphrase", account) || !c.args().read("exportPassphrase", exported) ||
      !c.args().read("includeShared", include_shared))
    co_return c.refused();
  co_return Reply::from(
      co_await client::exporting::export_vault(**state, std::move(account), std::move(exported), include_shared));
}

// Needs no application state, because the text to write comes with the call. The answer is the
// path as shown to the person, or null when the dialog was cancelled.
asio::awaitable<Reply> save_export_file_command(CommandContext c) {
  std::string contents;
  if (!c.args().read("contents", contents)) co_return c.refused();
  auto chosen = co_await await_dialog(c.app(), export_dialog());
  if (!chosen) co_return Reply::error(could_not_use(client::ErrorCode::storage, "the save dialog", chosen.error()));
  if (!*chosen) co_return Reply::null();
  std::filesystem::path path = std::move(**chosen);
  // A display form only: invalid UTF-8 is replaced in it, so the write must use `path` itself.
  const std::string shown = display_path(path);

  // The lambda owns the contents, so the string_view made from them stays valid for the whole
  // write on the blocking pool.
  auto write = [path, contents = std::move(contents)] {
    return client::atomic_file::replace_file_privately(path, std::string_view(contents));
  };
  try {
    auto written = co_await zorvic::blocking(std::move(write));
    // A write that reports failure names the path, while one that throws is reported below as "the
    // save".
    if (!written) co_return Reply::error(could_not_use(client::ErrorCode::storage, shown, written.error().text()));
  } catch (const std::exception& e) {
    co_return Reply::error(could_not_use(client::ErrorCode::storage, "the save", failure_text(e)));
  }
  co_return Reply::of(shown);
}

}  // namespace

// Each name must be an asynchronous entry of kCommandNames and not wired yet, or add throws.
void add_import_export_commands(CommandHandlers& h) {
  h.add("pick_import_file", pick_import_file_command);
  h.add("prepare_picked_import", prepare_picked_import_command);
  h.add("run_import", run_import_command);
  h.add("export_vault", export_vault_command);
  h.add("save_export_file", save_export_file_command);
}

}  // namespace zorvic::desktop
