// The project picture commands that run as tasks. The open dialog and the
// reading of the chosen picture happen here; the client library's picture
// operations do the rest.
#include "picture_commands.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/vault/project_icons.hpp"
#include "zorvic/client/vault/project_pictures.hpp"
#include "zorvic/desktop/command_context.hpp"
#include "zorvic/desktop/commands.hpp"
#include "zorvic/desktop/picked_files.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::desktop {
namespace {

using Picture = std::vector<std::uint8_t>;

// Always uses the storage code. Errors that read_icon_file returns itself keep their own code,
// such as invalid for a picture over the limit.
client::CommandError could_not_use(std::string_view what, std::string_view why) {
  return client::CommandError::with_code(client::ErrorCode::storage,
                                         "could not use " + std::string(what) + ": " + std::string(why));
}

FileDialogRequest picture_dialog() {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::open;
  r.filters = {FileFilter{"Picture", {"png", "jpg", "jpeg", "webp", "gif"}}};
  return r;
}

// The open dialog, then the chosen file read on the blocking pool: its bytes,
// none when the person cancelled, or why not.
asio::awaitable<Result<std::optional<Picture>, client::CommandError>> pick_picture(const AppHandle& app) {
  auto chosen = co_await await_dialog(app, picture_dialog());
  if (!chosen) co_return Err(could_not_use("the open dialog", chosen.error()));
  // An empty optional inside a successful result means cancelled, which callers answer with null.
  if (!*chosen) co_return std::optional<Picture>();
  auto read = [path = std::move(**chosen)] { return read_icon_file(path); };
  // Stays empty only if the read threw, so a thrown failure can be told from an error that was
  // returned. The message is copied out because the exception is gone after the catch block.
  std::optional<Result<Picture, client::CommandError>> bytes;
  std::string failure;
  try {
    bytes.emplace(co_await zorvic::blocking(std::move(read)));
  } catch (const std::exception& e) { failure = e.what(); }
  if (!bytes) co_return Err(could_not_use("the chosen picture", failure));
  // Passed on unchanged, since the message already says what was wrong with the file.
  if (!*bytes) co_return Err(std::move(*bytes).error());
  co_return std::optional<Picture>(std::move(**bytes));
}

// The id is read before the dialog opens, so a malformed call is refused without asking the person
// to choose anything.
asio::awaitable<Reply> pick_project_icon_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  if (!c.args().read("id", id)) co_return c.refused();
  auto picked = co_await pick_picture(c.app());  // before any look at the session
  if (!picked) co_return Reply::error(picked.error());
  if (!*picked) co_return Reply::null();
  // Three layers are undone here: the result, the optional inside it and the picture itself. Both
  // tests above must come first.
  co_return Reply::from(co_await client::set_project_icon(**state, id, std::move(**picked)));
}

// The project does not exist yet, so this takes no id and no application state. The picture goes
// straight to new_project_icon, whose result is the reply.
asio::awaitable<Reply> pick_new_project_icon_command(CommandContext c) {
  auto picked = co_await pick_picture(c.app());
  if (!picked) co_return Reply::error(picked.error());
  if (!*picked) co_return Reply::null();
  co_return Reply::from(co_await client::new_project_icon(std::move(**picked)));
}

// The picture arrives as bytes in the arguments, not from a dialog, so the size limit of
// read_icon_file is not applied on this path.
asio::awaitable<Reply> create_project_with_icon_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string name;
  Picture image;
  if (!c.args().read("name", name) || !c.args().read("image", image)) co_return c.refused();
  co_return Reply::from(co_await client::create_project_with_icon(**state, std::move(name), std::move(image)));
}

// Only the project's id is needed, and no dialog is shown. `state` stays in the coroutine's frame,
// which keeps the application state alive until the awaited operation ends.
asio::awaitable<Reply> clear_project_icon_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::int64_t id = 0;
  if (!c.args().read("id", id)) co_return c.refused();
  co_return Reply::from(co_await client::clear_project_icon(**state, id));
}

// Pictures are asked for by a list of hashes, not by project id. The list is handed on as it came,
// with duplicates or an empty list left to the client operation.
asio::awaitable<Reply> project_icons_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::vector<std::string> hashes;
  if (!c.args().read("hashes", hashes)) co_return c.refused();
  co_return Reply::from(co_await client::project_icons(**state, std::move(hashes)));
}

}  // namespace

// Adding a command here also takes an asynchronous row of the same name in the command table;
// without it, add throws std::logic_error at wiring time.
void add_picture_commands(CommandHandlers& h) {
  h.add("create_project_with_icon", create_project_with_icon_command);
  h.add("project_icons", project_icons_command);
  h.add("pick_project_icon", pick_project_icon_command);
  h.add("pick_new_project_icon", pick_new_project_icon_command);
  h.add("clear_project_icon", clear_project_icon_command);
}

}  // namespace zorvic::desktop
