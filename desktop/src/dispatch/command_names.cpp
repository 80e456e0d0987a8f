/*
 * Holds the fixed table of command names, each marked synchronous or asynchronous, and finds an
 * entry by its exact name. The timing decides which kind of function may be wired to a name, so an
 * entry and its function have to change together. Lookups hand out pointers into the table, which
 * lives as long as the program.
 */
#include "zorvic/desktop/command_names.hpp"

namespace zorvic::desktop {

namespace {
constexpr Timing S = Timing::synchronous;
constexpr Timing A = Timing::asynchronous;
}  // namespace

// More rows than kCommandCount do not compile, but fewer do: the places left over become
// value-initialized entries at the end. Change the count whenever a row is added or removed.
const std::array<CommandName, kCommandCount> kCommandNames = {{
    // Synchronous.
    {"lock", S},
    {"web_link", S},
    {"app_resumed", S},
    {"app_backgrounded", S},
    {"lock_settings", S},
    {"set_lock_settings", S},
    {"clear_copied_value", S},
    {"import_progress", S},
    {"cancel_import", S},
    {"open_web_link", S},
    {"telemetry_choice", S},
    {"set_telemetry", S},
    {"record_crash", S},
    {"export_file_name", S},
    {"session_info", S},
    {"startup_warnings", S},
    {"ui_constants", S},
    {"stranded_address", S},
    {"check_invitees", S},
    {"app_version", S},
    {"generate_password", S},
    // Account and sign-in.
    {"register", A},
    {"login", A},
    {"logout", A},
    {"unlock", A},
    {"sign_out_other_devices", A},
    {"server_capabilities", A},
    {"capabilities", A},
    {"google_sign_in", A},
    {"google_unlock", A},
    {"google_create_account", A},
    {"google_link", A},
    {"google_unlink", A},
    {"change_password", A},
    {"change_server_address", A},
    {"refresh_account", A},
    // Vault and sharing.
    {"list_secrets", A},
    {"reveal_password", A},
    {"copy_password", A},
    {"reveal_field", A},
    {"copy_field", A},
    {"create_secret", A},
    {"update_secret", A},
    {"delete_secret", A},
    {"move_secret", A},
    {"list_projects", A},
    {"create_project", A},
    {"create_project_with_icon", A},
    {"rename_project", A},
    {"delete_project", A},
    {"project_icons", A},
    {"pick_project_icon", A},
    {"pick_new_project_icon", A},
    {"clear_project_icon", A},
    {"record_screen", A},
    {"get_access", A},
    {"set_member_project", A},
    {"lookup_invitee", A},
    {"invite", A},
    {"revoke_access", A},
    {"cancel_invite", A},
    {"list_invites", A},
    {"accept_invite", A},
    {"decline_invite", A},
    // Import and export.
    {"export_vault", A},
    {"save_export_file", A},
    {"pick_import_file", A},
    {"prepare_picked_import", A},
    {"run_import", A},
}};

// A linear scan that compares names exactly, case included: "lock" stops at the first row, while
// "Lock" passes every row and gives nullptr. Callers test for that before they read the timing.
const CommandName* find_command_name(std::string_view name) noexcept {
  for (const CommandName& c : kCommandNames)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace zorvic::desktop
