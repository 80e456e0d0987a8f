#include "zorvic/client/vault/project_icons.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "zorvic/checks/project_icon.hpp"
#include "zorvic/client/app/blocking_job.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/json/error.hpp"
#include "zorvic/log.hpp"

namespace zorvic::client {
namespace {

using Cache = std::map<std::string, std::vector<std::uint8_t>>;

bool is_icon_hash(std::string_view h) {
  return h.size() == 64 &&
         std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The hash as a quoted debug string: "abc\"\n".
std::string quoted_hash(std::string_view h) {
  std::string described = json::describe_string(h);  // string "..."
  return described.substr(described.find('"'));
}

struct Unfetched {
  std::vector<std::string> missing;
  ApiClient client;
};

asio::awaitable<Result<project_icon::CheckedIcons, CommandError>> check_fetched_icons_job(
    std::vector<api::ProjectIcon> icons, std::set<std::string> batch) {
  auto job = [icons = std::move(icons), batch = std::move(batch)]() mutable {
    return project_icon::split_checked(std::move(icons), batch);
  };
  auto checked = co_await blocking_job(std::move(job));
  if (!checked) co_return Err(CommandError::from_message("could not check the project pictures: " + checked.error()));
  co_return std::move(*checked);
}

}  // namespace

void dedupe_icon_hashes(std::vector<std::string>& hashes) {
  std::unordered_set<std::string> seen;
  std::erase_if(hashes, [&](const std::string& h) { return !seen.insert(h).second; });
}

void store_icons(Cache& cache, const std::set<std::string>& keep, std::vector<api::ProjectIcon> icons) {
  if (cache.size() + icons.size() > MAX_CACHED_ICONS)
    std::erase_if(cache, [&](const auto& entry) { return !keep.contains(entry.first); });
  for (auto& icon : icons) cache.insert_or_assign(std::move(icon.hash), std::move(icon.png));
}

namespace project_icon {

CheckedIcons split_checked(std::vector<api::ProjectIcon> icons, const std::set<std::string>& batch) {
  CheckedIcons out;
  for (auto& icon : icons) {
    if (batch.contains(icon.hash) && api::project_icon_hash(icon.png) == icon.hash &&
        zorvic::project_icon::check_project_icon_png(icon.png)) {
      out.passed.push_back(std::move(icon));
    } else {
      ++out.refused;
    }
  }
  return out;
}

}  // namespace project_icon

VaultTask<std::vector<api::ProjectIcon>> project_icons(AppState& state, std::vector<std::string> hashes) {
  for (const auto& h : hashes)
    if (!is_icon_hash(h))
      co_return Err(CommandError::with_code(ErrorCode::invalid, "not a project icon hash: " + quoted_hash(h)));
  dedupe_icon_hashes(hashes);
  const std::set<std::string> keep(hashes.begin(), hashes.end());

  auto unfetched = with_unlocked_vault_stamping_refusals(state, [&](const Session& s, const UnlockedVault&) {
    Unfetched out{{}, s.api_client};
    for (const auto& h : hashes)
      if (!s.icon_cache.contains(h)) out.missing.push_back(h);
    return out;
  });
  if (!unfetched) co_return Err(std::move(unfetched).error());

  const auto& missing = unfetched->missing;
  for (std::size_t from = 0; from < missing.size(); from += ICON_BATCH) {
    const std::size_t to = std::min(missing.size(), from + ICON_BATCH);
    api::IconRequest request{
        {missing.begin() + static_cast<std::ptrdiff_t>(from), missing.begin() + static_cast<std::ptrdiff_t>(to)}};
    std::set<std::string> batch(request.hashes.begin(), request.hashes.end());
    auto fetched = co_await unfetched->client.project_icons(std::move(request));
    if (!fetched) co_return Err(CommandError::from_client_error(std::move(fetched).error()));
    auto checked = co_await check_fetched_icons_job(std::move(*fetched), std::move(batch));
    if (!checked) co_return Err(std::move(checked).error());
    const std::size_t refused = checked->refused;
    auto stored =
        with_session(state, [&](const Session& s) { store_icons(s.icon_cache, keep, std::move(checked->passed)); });
    if (!stored) co_return Err(std::move(stored).error());
    if (refused > 0)
      ZLOG_WARN("zorvic_client", "dropped project icons that were unasked, misnamed or not a plain PNG",
                {{"refused", static_cast<std::uint64_t>(refused)}});
  }

  co_return with_session(state, [&](const Session& s) {
    std::vector<api::ProjectIcon> out;
    for (const auto& h : hashes)
      if (auto it = s.icon_cache.find(h); it != s.icon_cache.end()) out.push_back(api::ProjectIcon{h, it->second});
    return out;
  });
}

}  // namespace zorvic::client
