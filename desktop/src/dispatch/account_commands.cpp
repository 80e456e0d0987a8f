// The fifteen commands of signing in and of the account: each reads its given
// state and its arguments in order, then awaits the client library's operation
// of the same name and answers its result.
#include "account_commands.hpp"

#include <optional>
#include <string>

#include "zorvic/client/account/account_refresh.hpp"
#include "zorvic/client/account/google.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/account/sign_in.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/records/account.hpp"
#include "zorvic/desktop/command_context.hpp"
#include "zorvic/desktop/reply.hpp"

namespace zorvic::desktop {
namespace {

using StateHandle = std::shared_ptr<client::AppState>;

// The capabilities as the page reads them.
Reply capabilities_reply(const Result<api::Capabilities, client::CommandError>& r) {
  // An error goes to the page unchanged; only a success is wrapped in the answer type.
  if (!r) return Reply::error(r.error());
  return Reply::of(client::CapabilitiesAnswer{*r});
}

// The context is taken by value so that it lives in the coroutine's own frame across each
// suspension; a reference could outlast the caller's object. The other commands here do the same.
asio::awaitable<Reply> register_command(CommandContext c) {
  auto state = c.app_state();
  // The error is already a finished Reply, so it is returned as it is. On success the shared
  // pointer in this frame keeps the state alive while the client operation is suspended.
  if (!state) co_return std::move(state).error();
  std::string server_url, email;
  SecretString password;
  // Being optional, it carries to the client library whether a token was given at all.
  std::optional<SecretString> registration_token;
  // The reads stop at the first one that fails, so the refusal concerns the first bad key in this
  // order: if both serverUrl and password are unusable, serverUrl is the one reported.
  if (!c.args().read("serverUrl", server_url) || !c.args().read("email", email) ||
      !c.args().read("password", password) || !c.args().read("registrationToken", registration_token))
    co_return c.refused();
  // The strings and secrets are moved, so the password is handed over and not copied. The
  // operation starts only after every argument was read.
  co_return Reply::from(co_await client::register_account(**state, std::move(server_url), std::move(email),
                                                          std::move(password), std::move(registration_token)));
}

// Reads the same first three keys as register_command, in the same order, but no registration
// token.
asio::awaitable<Reply> login_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string server_url, email;
  SecretString password;
  if (!c.args().read("serverUrl", server_url) || !c.args().read("email", email) || !c.args().read("password", password))
    co_return c.refused();
  co_return Reply::from(co_await client::login(**state, std::move(server_url), std::move(email), std::move(password)));
}

asio::awaitable<Reply> logout_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  // Nothing is taken from this call, so once the state was found and the call returns, the page
  // gets null.
  co_await client::logout(**state);
  co_return Reply::null();
}

// Only the password comes from the page; anything else the operation needs has to be in the state
// already.
asio::awaitable<Reply> unlock_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString password;
  if (!c.args().read("password", password)) co_return c.refused();
  co_return Reply::from(co_await client::unlock(**state, std::move(password)));
}

// Takes no arguments, so the only refusal made here is for missing state.
asio::awaitable<Reply> sign_out_other_devices_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  co_return Reply::from(co_await client::sign_out_other_devices(**state));
}

asio::awaitable<Reply> refresh_account_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  co_return Reply::from(co_await client::refresh_account(**state));
}

// The address comes from the page and not from the state, so the page names the server it asks
// about.
asio::awaitable<Reply> server_capabilities_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string server_url;
  if (!c.args().read("serverUrl", server_url)) co_return c.refused();
  // Goes through capabilities_reply and not Reply::from, because the page reads capabilities in a
  // form of their own.
  co_return capabilities_reply(co_await client::server_capabilities(**state, std::move(server_url)));
}

// Same argument and same reply form as server_capabilities_command, but a different client
// operation, so the two names are not interchangeable.
asio::awaitable<Reply> capabilities_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string server_url;
  if (!c.args().read("serverUrl", server_url)) co_return c.refused();
  co_return capabilities_reply(co_await client::capabilities(**state, std::move(server_url)));
}

// Reads only the server address. The password for an unlock or a new account comes in through the
// separate commands below.
asio::awaitable<Reply> google_sign_in_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  std::string server_url;
  if (!c.args().read("serverUrl", server_url)) co_return c.refused();
  co_return Reply::from(co_await client::google_sign_in(**state, std::move(server_url)));
}

// Reads the same key as unlock_command but calls another operation; the command name the page
// sends decides between them.
asio::awaitable<Reply> google_unlock_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString password;
  if (!c.args().read("password", password)) co_return c.refused();
  co_return Reply::from(co_await client::google_unlock(**state, std::move(password)));
}

// Unlike register_command it reads neither server address nor email, so the operation has only the
// state to take them from.
asio::awaitable<Reply> google_create_account_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString password;
  std::optional<SecretString> registration_token;
  // The password is read first, so when both values are unusable the refusal is about the
  // password.
  if (!c.args().read("password", password) || !c.args().read("registrationToken", registration_token))
    co_return c.refused();
  co_return Reply::from(
      co_await client::google_create_account(**state, std::move(password), std::move(registration_token)));
}

// The argument is held as a SecretString from the moment it is read. Its key, "current", is shared
// with the unlink, password and server address commands, and the page must send exactly that name.
asio::awaitable<Reply> google_link_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString current;
  if (!c.args().read("current", current)) co_return c.refused();
  co_return Reply::from(co_await client::google_link(**state, std::move(current)));
}

// Mirrors google_link_command down to the argument key; only the client operation differs.
asio::awaitable<Reply> google_unlink_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString current;
  if (!c.args().read("current", current)) co_return c.refused();
  co_return Reply::from(co_await client::google_unlink(**state, std::move(current)));
}

asio::awaitable<Reply> change_password_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString current, new_password;
  // Both values are needed before the client library is called, so a missing newPassword is
  // refused with nothing changed.
  if (!c.args().read("current", current) || !c.args().read("newPassword", new_password)) co_return c.refused();
  // Both arguments have the same type, so swapping them would still compile; the current password
  // goes first.
  co_return Reply::from(co_await client::change_passphrase_flow(**state, std::move(current), std::move(new_password)));
}

// The current password is asked for along with the new address, and is read first, so it is also
// the first to be refused.
asio::awaitable<Reply> change_server_address_command(CommandContext c) {
  auto state = c.app_state();
  if (!state) co_return std::move(state).error();
  SecretString current;
  std::string new_server_url;
  if (!c.args().read("current", current) || !c.args().read("newServerUrl", new_server_url)) co_return c.refused();
  co_return Reply::from(co_await client::change_server_address(**state, std::move(current), std::move(new_server_url)));
}

}  // namespace

// Ties each name the page sends to its coroutine. The functions above are local to this namespace,
// so a new command can be reached only once it is added here. They keep no state of their own;
// what a call needs arrives in its CommandContext.
void add_account_commands(CommandHandlers& handlers) {
  handlers.add("register", register_command);
  handlers.add("login", login_command);
  handlers.add("logout", logout_command);
  handlers.add("unlock", unlock_command);
  handlers.add("sign_out_other_devices", sign_out_other_devices_command);
  handlers.add("server_capabilities", server_capabilities_command);
  handlers.add("capabilities", capabilities_command);
  handlers.add("google_sign_in", google_sign_in_command);
  handlers.add("google_unlock", google_unlock_command);
  handlers.add("google_create_account", google_create_account_command);
  handlers.add("google_link", google_link_command);
  handlers.add("google_unlink", google_unlink_command);
  handlers.add("change_password", change_password_command);
  handlers.add("change_server_address", change_server_address_command);
  handlers.add("refresh_account", refresh_account_command);
}

}  // namespace zorvic::desktop
