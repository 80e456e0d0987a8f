/*
 * Fetches secrets from the server and opens them with the unlocked vault, as a list of summaries
 * or one at a time. The request comes first, and the vault is then entered for the account that
 * made it. vault.loaded_keys is shared between these steps: a listing drops keys of secrets that
 * are gone, reuses those of the right version and holds newly opened ones. A secret that cannot be
 * opened stays in the list with an error text and does not fail the others.
 */
#include "zorvic/client/vault/listing.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {

namespace {

// Only an own project has an id to pass on; a shared one gives its name and icon with an empty id.
std::optional<SecretProjectView> project_view(const std::optional<api::SecretProject>& project) {
  if (!project) return std::nullopt;
  if (const auto* own = project->own()) return SecretProjectView{own->id, own->name, own->icon};
  const auto* shared = project->shared();
  return SecretProjectView{std::nullopt, shared->name, shared->icon};
}

// The members every entry takes from the view, opened or not.
SecretSummary summary_of_view(const api::SecretView& view) {
  SecretSummary s;
  s.id = view.id;
  s.name = view.name;
  s.is_owner = view.is_owner;
  s.owner_email = view.owner_email;
  s.updated_at = view.updated_at;
  s.project = project_view(view.project);
  s.sharing = view.sharing;
  return s;
}

// The custom fields go through clone_custom_fields, so the values of secret ones do not reach the
// summary.
SecretSummary opened_summary(const api::SecretView& view, const SecretPayload& payload) {
  SecretSummary s = summary_of_view(view);
  s.username = payload.username;
  s.url = payload.url;
  s.notes = payload.notes;
  s.fields = clone_custom_fields(payload.fields);
  return s;
}

SecretSummary unopened_summary(const api::SecretView& view, const CommandError& error) {
  SecretSummary s = summary_of_view(view);
  s.error = error.message;
  return s;
}

void warn_unopened(std::int64_t id, const CommandError& error) {
  log::warn("zorvic_client", "cannot decrypt secret", {{"secret_id", id}, {"error", error.message}});
}

// One view after the other through key_for and decrypt_view.
std::vector<SecretSummary> open_one_by_one(const UnlockedVault& vault, const std::vector<api::SecretView>& views) {
  std::vector<SecretSummary> out;
  out.reserve(views.size());
  for (const auto& view : views) {
    auto payload = decrypt_view(vault, view);
    if (payload) {
      out.push_back(opened_summary(view, *payload));
    } else {
      warn_unopened(view.id, payload.error());
      out.push_back(unopened_summary(view, payload.error()));
    }
  }
  return out;
}

}  // namespace

// A filled secret field gets has_value true but no value, so a caller can show that something is
// there and ask fetch_field_value for it.
std::vector<StoredField> clone_custom_fields(const CustomFields& fields) {
  std::vector<StoredField> out;
  out.reserve(fields.size());
  for (const CustomField& f : fields) {
    StoredField s;
    s.id = f.id;
    s.label = f.label;
    s.has_value = !f.value.empty();
    if (!f.secret && !f.value.empty()) s.value = f.value;
    s.secret = f.secret;
    out.push_back(std::move(s));
  }
  return out;
}

// The result has one entry for each view, at the same index. The vault is const here, yet
// loaded_keys changes through it, so the order of the passes is what keeps readers and writers of
// the map apart.
std::vector<SecretSummary> open_listed_views(const UnlockedVault& vault, const std::vector<api::SecretView>& views) {
  std::unordered_set<std::int64_t> listed;
  listed.reserve(views.size());
  for (const auto& v : views) listed.insert(v.id);
  // With keys held for 1, 2, 3 and only 1 and 3 listed, key 2 is dropped; an empty list drops them
  // all.
  std::erase_if(vault.loaded_keys, [&](const auto& entry) { return !listed.contains(entry.first); });

  // A server that lists one id twice gets the plain order of key_for and
  // decrypt_view, where the second view sees what the first left behind.
  if (listed.size() != views.size()) return open_one_by_one(vault, views);

  // The same steps as key_for and decrypt_view, with the openings (an X25519
  // agreement per shared copy, an AES-GCM opening per payload) side by side on
  // the cores and the store changed only between the parallel passes.
  const std::size_t n = views.size();
  std::vector<std::size_t> to_open;
  // A held key is reused only at the listed version: one held at 2 for a view at 3 is opened
  // again.
  for (std::size_t i = 0; i < n; ++i) {
    auto it = vault.loaded_keys.find(views[i].id);
    if (it == vault.loaded_keys.end() || it->second.key_version != views[i].key_version) to_open.push_back(i);
  }
  // Indexed by view, while opened below is indexed by position in to_open: with to_open holding 1
  // and 4, opened[1] belongs to views[4].
  std::vector<std::optional<CommandError>> refused(n);
  {
    std::vector<std::optional<Result<SecretKey, CommandError>>> opened(to_open.size());
    for_each_index(to_open.size(), [&](std::size_t k) {
      const auto& view = views[to_open[k]];
      // Each task writes only its own slot, so the pass needs no lock.
      opened[k].emplace(open_key_copy(vault, view.is_owner, view.wrapped_key));
    });
    for (std::size_t k = 0; k < to_open.size(); ++k) {
      const auto& view = views[to_open[k]];
      if (*opened[k]) hold_key(vault, view.id, std::move(**opened[k]), view.key_version);
      else refused[to_open[k]] = std::move(*opened[k]).error();
    }
  }

  std::vector<SecretSummary> out(n);
  std::vector<std::optional<CommandError>> unopened(n);
  for_each_index(n, [&](std::size_t i) {
    const auto& view = views[i];
    // Must come before the lookup below: a refused view may have no held key, or one of another
    // version.
    if (refused[i]) {
      out[i] = unopened_summary(view, *refused[i]);
      return;
    }
    // The lookup relies on the passes before: a view that was not refused either had a matching
    // key or got one from hold_key. The tasks only read the map.
    auto payload = open_payload(vault.loaded_keys.find(view.id)->second.key, view);
    if (payload) {
      out[i] = opened_summary(view, *payload);
    } else {
      out[i] = unopened_summary(view, payload.error());
      unopened[i] = std::move(payload).error();
    }
  });

  // Done one by one after the parallel pass, since forget_key changes the map the tasks were
  // reading; the warnings thereby follow the list's order. Dropping a key that did not open its
  // payload makes the next listing open the wrapped copy again.
  for (std::size_t i = 0; i < n; ++i) {
    if (refused[i]) warn_unopened(views[i].id, *refused[i]);
    if (unopened[i]) {
      forget_key(vault, views[i].id);
      warn_unopened(views[i].id, *unopened[i]);
    }
  }
  return out;
}

// The user id is taken before the request and used again to enter the vault, so an account switch
// in between does not get this list opened under the other account.
VaultTask<std::vector<SecretSummary>> list_secrets(AppState& state) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto views = co_await account->client.list_secrets();
  if (!views) co_return Err(CommandError::from_client_error(std::move(views).error()));
  co_return with_unlocked_vault_of(state, account->user_id, [&](const Session&, const UnlockedVault& vault) {
    return open_listed_views(vault, *views);
  });
}

VaultTask<SecretPayload> fetch_decrypted_secret(AppState& state, std::int64_t id) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  co_return co_await fetch_decrypted_secret(state, std::move(*account), id);
}

// For callers that already hold an account and must stay with it. It is taken by value because a
// coroutine keeps its own parameters across suspension, but not what references point to.
VaultTask<SecretPayload> fetch_decrypted_secret(AppState& state, AccountApi account, std::int64_t id) {
  auto view = co_await account.client.get_secret(id);
  if (!view) co_return Err(CommandError::from_client_error(std::move(view).error()));
  co_return with_unlocked_vault_of(
      state, account.user_id, [&](const Session&, const UnlockedVault& vault) { return decrypt_view(vault, *view); });
}

// Forgets the held key first, so that key_for has to work from the view just fetched. The payload
// is not opened.
VaultTask<void> fetch_secret_with_key(AppState& state, ApiClient client, std::int64_t user_id, std::int64_t id) {
  auto view = co_await client.get_secret(id);
  if (!view) co_return Err(CommandError::from_client_error(std::move(view).error()));
  co_return with_unlocked_vault_of(state, user_id, [&](const Session&, const UnlockedVault& vault) {
    forget_key(vault, id);
    return key_for(vault, *view);
  });
}

// Fetches and decrypts the whole secret for one value. If no field has this id, for instance
// because it was removed since the listing, the result is field_missing.
VaultTask<SecretString> fetch_field_value(AppState& state, std::int64_t id, std::string field_id) {
  auto payload = co_await fetch_decrypted_secret(state, id);
  if (!payload) co_return Err(std::move(payload).error());
  for (const CustomField& f : payload->fields)
    if (f.id.view() == field_id) co_return f.value;
  co_return Err(CommandError::with_code(ErrorCode::field_missing, kFieldChanged));
}

}  // namespace zorvic::client
