// Small operations of the vault and import areas that the synchronous
// commands run: recognising a web address in a secret and opening it, the
// progress of a running import, and the default name of an export file.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/vault.hpp"
#include "zorvic/result.hpp"

namespace zorvic::desktop {

// "web_link": for a text that, trimmed of Unicode white space, is an http or
// https address with a host, what the page shows
// (the host, and ":" with the port when the address names one) and the
// address with any user name and password removed; none for any other text.
std::optional<client::WebLink> web_link(std::string_view text);

// "open_web_link": a text that is not a web address fails with "invalid_url"
// ("that is not a web address"); otherwise opens the `address` that web_link
// answers for it (no user name or password). One the browser cannot take
// fails with "could not open your browser", logged as "could not open the
// browser for a secret's URL" without the platform's text.
Result<void, client::CommandError> open_web_link(client::AppState& state, std::string_view text);

// "import_progress": the counts while an import runs; none when none runs or
// the progress lock is poisoned. Takes only the progress lock.
std::optional<client::ImportProgress> import_progress(const client::AppState& state);

// "export_file_name": "zorvic-export-" and the local date ("%Y-%m-%d") and
// ".json"; `on` gives the date (tests), by default today's.
std::string export_file_name(std::optional<std::tm> on = std::nullopt);

}  // namespace zorvic::desktop
