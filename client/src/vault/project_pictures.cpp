#include "zorvic/client/vault/project_pictures.hpp"

#include <optional>
#include <utility>

#include "zorvic/checks/project_icon.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/app/blocking_job.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/projects.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

std::string_view icon_error_sentence(project_icon::IconError error) noexcept {
  using project_icon::IconError;
  switch (error) {
    case IconError::Empty: return "That file is empty.";
    case IconError::TooLarge: return "That picture is too large. Choose one under 20 MB.";
    case IconError::TooManyPixels: return "That picture has too many pixels to use. Choose a smaller one.";
    case IconError::Unsupported: return "Choose a PNG, JPEG, WebP or GIF picture.";
    case IconError::Unreadable: break;
  }
  return "That picture could not be read. It may be damaged.";
}

VaultTask<std::vector<std::uint8_t>> normalize_icon_off_thread(std::vector<std::uint8_t> bytes) {
  auto job = [in = std::move(bytes)]() mutable {
    auto out = project_icon::normalize(in);
    std::vector<std::uint8_t>().swap(in);  // the picked file goes with the job
    return out;
  };
  auto normalized = co_await blocking_job(std::move(job));
  if (!normalized) co_return Err(CommandError::from_message("could not prepare the picture: " + normalized.error()));
  if (!*normalized)
    co_return Err(CommandError::with_code(ErrorCode::invalid, std::string(icon_error_sentence(normalized->error()))));
  co_return std::move(**normalized);
}

Result<void, CommandError> require_named_by_its_bytes(std::string_view hash, std::span<const std::uint8_t> png) {
  if (hash != api::project_icon_hash(png)) return Err(CommandError::with_code(ErrorCode::server, kWrongPictureHash));
  return Ok();
}

VaultTask<std::string> set_project_icon(AppState& state, std::int64_t id, std::vector<std::uint8_t> bytes) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  const ApiClient* client = &account->client;
  auto png = co_await normalize_icon_off_thread(std::move(bytes));
  if (!png) co_return Err(std::move(png).error());
  api::IconUpload upload{*png};
  auto stored = co_await client->set_project_icon(id, std::move(upload));
  if (!stored) co_return Err(CommandError::from_client_error(std::move(stored).error()));
  if (auto named = require_named_by_its_bytes(stored->icon, *png); !named) co_return Err(std::move(named).error());
  // The signed-in step: the vault may have locked meanwhile, but the picture
  // goes into the cache of the account that set it only.
  auto cached = with_session(state, [&](const Session& s) -> Result<void, CommandError> {
    if (auto same = same_user(s, account->user_id); !same) return same;
    s.icon_cache.insert_or_assign(stored->icon, *png);
    return Ok();
  });
  if (!cached) co_return Err(std::move(cached).error());
  record(state, UsageEvent::plain(UsageEvent::Kind::project_picture_set));
  co_return std::move(stored->icon);
}

VaultTask<api::ProjectIcon> new_project_icon(std::vector<std::uint8_t> bytes) {
  auto png = co_await normalize_icon_off_thread(std::move(bytes));
  if (!png) co_return Err(std::move(png).error());
  std::string hash = api::project_icon_hash(*png);
  co_return api::ProjectIcon{std::move(hash), std::move(*png)};
}

VaultTask<CreatedProject> create_project_with_icon(AppState& state, std::string name, std::vector<std::uint8_t> image) {
  if (auto checked = secret::validate_project_name(name); !checked) co_return Err(user_facing(checked.error()));
  auto png = co_await normalize_icon_off_thread(std::move(image));
  if (!png) co_return Err(std::move(png).error());
  auto id = co_await create_named_project(state, std::move(name));
  if (!id) co_return Err(std::move(id).error());
  auto set = co_await set_project_icon(state, *id, std::move(*png));
  CreatedProject out{*id, std::nullopt};
  if (!set) out.icon_error = failure_reason(set.error());
  co_return out;
}

VaultTask<void> clear_project_icon(AppState& state, std::int64_t id) {
  auto client = api(state);
  if (!client) co_return Err(std::move(client).error());
  auto cleared = co_await client->clear_project_icon(id);
  if (!cleared) co_return Err(CommandError::from_client_error(std::move(cleared).error()));
  co_return Ok();
}

}  // namespace zorvic::client
