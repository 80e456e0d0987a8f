// The 21 synchronous commands: the client state's (lock rules, session,
// clipboard, reports), the cryptographic core's password generator, the
// shell's constants, the small vault and import operations of
// sync_operations.hpp, the invitee check and the import cancel. Each takes its
// given values, then reads its arguments in order, then runs; all of it before
// the dispatcher returns.
#include "synchronous_commands.hpp"

#include <string>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/host/clipboard.hpp"
#include "zorvic/client/importing/import_state.hpp"
#include "zorvic/client/sharing/invitees.hpp"
#include "zorvic/client/session/lock_rules.hpp"
#include "zorvic/client/records/account.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/crypto/password.hpp"
#include "zorvic/desktop/command_context.hpp"
#include "zorvic/desktop/sync_operations.hpp"

namespace zorvic::desktop {
namespace {

// Runs `body(AppState&)` with the state given to the command, or refuses.
template <class F>
Reply with_state(CommandContext& c, F&& body) {
  auto state = c.app_state();
  if (!state) return std::move(state).error();
  return body(**state);
}

// An operation's answer: a Result as its value or its command error, any
// other value as itself.
template <class T>
Reply answer(const Result<T, client::CommandError>& r) {
  return Reply::from(r);
}
template <class T>
Reply answer(const T& value) {
  return Reply::of(value);
}

// A command without arguments that runs one operation on the state.
template <auto Operation>
Reply state_command(CommandContext& c) {
  return with_state(c, [](client::AppState& s) { return answer(Operation(s)); });
}

Reply set_lock_settings_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    client::LockSettings settings;
    if (!c.args().read("settings", settings)) return c.refused();
    return Reply::from(client::set_lock_settings(s, settings));
  });
}

Reply telemetry_choice_command(CommandContext& c) {
  return with_state(c, [](client::AppState& s) {
    auto [enabled, asked] = s.telemetry.choice();
    return Reply::of(client::TelemetryChoice{enabled, asked});
  });
}

Reply set_telemetry_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    bool enabled = false;
    if (!c.args().read("enabled", enabled)) return c.refused();
    return Reply::from(client::set_telemetry(s, enabled));
  });
}

Reply record_crash_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    client::CrashKind kind{};
    std::vector<std::string> frames;
    if (!c.args().read("kind", kind) || !c.args().read("frames", frames)) return c.refused();
    return Reply::from(client::record_crash(s, kind, std::move(frames)));
  });
}

Reply stranded_address_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    std::optional<std::string> remembered;
    if (!c.args().read("remembered", remembered)) return c.refused();
    return Reply::of(client::stranded_address(s, remembered));
  });
}

Reply open_web_link_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    std::string address;
    if (!c.args().read("url", address)) return c.refused();
    return Reply::from(open_web_link(s, address));
  });
}

Reply check_invitees_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    std::string typed;
    std::vector<std::string> queued, members, invites;
    if (!c.args().read("typed", typed) || !c.args().read("queued", queued) || !c.args().read("members", members) ||
        !c.args().read("invites", invites))
      return c.refused();
    return Reply::from(client::check_invitees(s, typed, queued, members, invites));
  });
}

// The picked file is let go whatever the token (once it has been read); only
// a token reaches the session, so with none the answer is null even signed out.
Reply cancel_import_command(CommandContext& c) {
  return with_state(c, [&](client::AppState& s) {
    auto picked = c.picked_import();
    if (!picked) return std::move(picked).error();
    std::optional<std::uint32_t> token;
    if (!c.args().read("token", token)) return c.refused();
    (*picked)->forget();
    if (!token) return Reply::null();
    return Reply::from(client::cancel_import(s, *token));
  });
}

// ---- Commands that take no state and touch no lock ----------------------------

Reply web_link_command(CommandContext& c) {
  std::string text;
  if (!c.args().read("url", text)) return c.refused();
  return Reply::of(web_link(text));
}

Reply export_file_name_command(CommandContext&) { return Reply::of(export_file_name()); }

Reply ui_constants_command(CommandContext& c) { return Reply::of(client::ui_constants(c.config().default_server)); }

Reply app_version_command(CommandContext& c) { return Reply::of(c.config().version); }

Reply generate_password_command(CommandContext& c) {
  std::uint64_t length = 0;
  bool symbols = false;
  if (!c.args().read("length", length) || !c.args().read("symbols", symbols)) return c.refused();
  auto generated = password::generate(length, symbols);
  if (!generated) return Reply::error(client::user_facing(generated.error()));
  return Reply::of(*generated);
}

}  // namespace

void add_synchronous_commands(CommandHandlers& h) {
  h.add("lock", state_command<client::lock>);
  h.add("web_link", web_link_command);
  h.add("app_resumed", state_command<client::app_resumed>);
  h.add("app_backgrounded", state_command<client::app_backgrounded>);
  h.add("lock_settings", state_command<client::lock_settings>);
  h.add("set_lock_settings", set_lock_settings_command);
  h.add("clear_copied_value", state_command<client::clear_copied_value>);
  h.add("import_progress", state_command<import_progress>);
  h.add("open_web_link", open_web_link_command);
  h.add("telemetry_choice", telemetry_choice_command);
  h.add("set_telemetry", set_telemetry_command);
  h.add("record_crash", record_crash_command);
  h.add("export_file_name", export_file_name_command);
  h.add("session_info", state_command<client::session_info>);
  h.add("startup_warnings", state_command<client::startup_warnings>);
  h.add("ui_constants", ui_constants_command);
  h.add("stranded_address", stranded_address_command);
  h.add("app_version", app_version_command);
  h.add("generate_password", generate_password_command);
  h.add("check_invitees", check_invitees_command);
  h.add("cancel_import", cancel_import_command);
}

}  // namespace zorvic::desktop
