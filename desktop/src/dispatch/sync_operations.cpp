#include "zorvic/desktop/sync_operations.hpp"

#include "zorvic/client/account/google_browser.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

namespace zorvic::desktop {
namespace {

// The text, trimmed of Unicode white space, as an http or https address with
// a host, or none.
std::optional<url::Url> web_address(std::string_view text) {
  auto parsed = url::Url::parse(text::trim(text));
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::nullopt;
  auto host = parsed->host();
  if (!host || host->empty()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<client::WebLink> web_link(std::string_view text) {
  auto address = web_address(text);
  if (!address) return std::nullopt;
  client::WebLink link;
  link.shown = std::string(*address->host());
  if (auto port = address->port()) {
    link.shown += ':';
    link.shown += std::to_string(*port);
  }
  address->set_username("");
  address->set_password("");
  link.address = std::string(address->href());
  return link;
}

// Opens exactly the address web_link answers, so a user name and password
// in the stored text never reach the browser. The platform's failure text is
// left out of the log: it may quote the address.
Result<void, client::CommandError> open_web_link(client::AppState& state, std::string_view text) {
  auto link = web_link(text);
  if (!link) return Err(client::CommandError::with_code(client::ErrorCode::invalid_url, "that is not a web address"));
  if (!client::send_to_browser(state, link->address)) {
    log::warn("zorvic_desktop", "could not open the browser for a secret's URL");
    return Err(client::CommandError::from_message("could not open your browser"));
  }
  return Ok();
}

std::optional<client::ImportProgress> import_progress(const client::AppState& state) {
  if (!state.import_running->load()) return std::nullopt;
  auto progress = state.import_progress->lock();
  if (progress.poisoned()) return std::nullopt;
  return *progress;
}

std::string export_file_name(std::optional<std::tm> on) {
  std::tm day{};
  if (on) {
    day = *on;
  } else {
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &day);
  }
  char date[32];
  const std::size_t n = std::strftime(date, sizeof date, "%Y-%m-%d", &day);
  return "zorvic-export-" + std::string(date, n) + ".json";
}

}  // namespace zorvic::desktop
