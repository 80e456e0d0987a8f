#include "zorvic/client/vault/secrets.hpp"

#include "zorvic/client/host/clipboard.hpp"
#include "zorvic/client/reports/report_commands.hpp"
#include "zorvic/client/session/session_access.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/vault_steps.hpp"
#include "zorvic/client/vault/secret_forms.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/crypto/aead.hpp"

namespace zorvic::client {

namespace {

struct SealedNew {
  Sealed payload;
  Sealed owner_copy;
  ApiClient client;
};

SecretPayload payload_of(SecretForm& form, SecretString password, CustomFields fields) {
  SecretPayload p;
  p.username = std::move(form.username);
  p.password = std::move(password);
  p.url = std::move(form.url);
  p.notes = std::move(form.notes);
  p.fields = std::move(fields);
  return p;
}

bool blank(const std::optional<SecretString>& password) { return !password || password->empty(); }

void record_plain(AppState& state, UsageEvent::Kind kind) { record(state, UsageEvent::plain(kind)); }

// The stored password alone; the rest of the payload is wiped on the way out.
VaultTask<SecretString> fetch_password(AppState& state, std::int64_t id) {
  auto payload = co_await fetch_decrypted_secret(state, id);
  if (!payload) co_return Err(std::move(payload).error());
  co_return std::move(payload->password);
}

// The id of the account's own secret whose sealed payload is `sent`, when the
// server's listing holds it; none when it does not, or cannot be read.
asio::awaitable<std::optional<std::int64_t>> find_sent_secret(const ApiClient& client, const Sealed& sent) {
  auto listed = co_await client.list_secrets();
  if (!listed) co_return std::nullopt;
  for (const api::SecretView& view : *listed)
    if (view.is_owner && view.payload == sent) co_return view.id;
  co_return std::nullopt;
}

}  // namespace

VaultTask<StoredSecret> store_new_secret(AppState& state, std::int64_t user_id, std::string name,
                                         const SecretPayload& payload, std::optional<std::int64_t> project_id) {
  SecretKey key = SecretKey::generate();
  auto sealed = with_unlocked_vault_of(
      state, user_id, [&](const Session& session, const UnlockedVault& vault) -> Result<SealedNew, CommandError> {
        auto sealed_payload = key.encrypt(name, payload);
        if (!sealed_payload) return Err(user_facing(sealed_payload.error()));
        return SealedNew{std::move(*sealed_payload),
                         aead::encrypt(vault.self_wrap_key, key.key(), purpose::owner_copy()), session.api_client};
      });
  if (!sealed) co_return Err(std::move(sealed).error());
  const ApiClient client = sealed->client;
  const Sealed sent = sealed->payload;  // its nonce is fresh: it finds this secret among all others
  api::NewSecret request{name, std::move(sealed->payload), api::WrappedKey::owner_copy(std::move(sealed->owner_copy)),
                         project_id};
  auto created = co_await client.create_secret(std::move(request));
  std::optional<std::int64_t> id;
  if (created) {
    id = created->id;
  } else if (created.error().kind() == ClientError::Kind::Unconfirmed) {
    // The answer was lost: what the server holds says whether it was stored.
    id = co_await find_sent_secret(client, sent);
  }
  if (!id) co_return Err(failed_request_of(state, user_id, std::move(created).error()));
  StoredSecret stored{*id, std::nullopt};
  auto held = with_unlocked_vault_of(state, user_id, [&](const Session&, const UnlockedVault& vault) {
    hold_key(vault, stored.id, std::move(key), 0);
  });
  if (!held) stored.unheld = std::move(held).error();
  co_return stored;
}

VaultTask<std::int64_t> create_secret(AppState& state, SecretForm form) {
  auto name = secret::validate_name(form.name);
  if (!name) co_return Err(user_facing(name.error()));
  if (blank(form.password)) co_return Err(CommandError::from_message(kPasswordRequired));
  auto fields = resolve_fields(std::move(form.fields), CustomFields{});
  if (!fields) co_return Err(std::move(fields).error());
  const SecretPayload payload = payload_of(form, std::move(*form.password), std::move(*fields));
  std::optional<std::int64_t> project;
  if (const std::int64_t* id = form.project.project_id()) project = *id;

  auto user_id =
      with_unlocked_vault(state, [](const Session& session, const UnlockedVault&) { return session.user_id; });
  if (!user_id) co_return Err(std::move(user_id).error());
  auto stored = co_await store_new_secret(state, *user_id, std::move(*name), payload, project);
  if (!stored) co_return Err(std::move(stored).error());
  // Stored while the vault locked: it is made, and the page shows it after
  // the unlock. After a sign-out or with another account signed in, that is
  // the answer.
  if (stored->unheld && stored->unheld->code != ErrorCode::vault_locked) co_return Err(std::move(*stored->unheld));
  record_plain(state, UsageEvent::Kind::secret_created);
  co_return stored->id;
}

VaultTask<void> update_secret(AppState& state, std::int64_t id, SecretForm form) {
  auto name = secret::validate_name(form.name);
  if (!name) co_return Err(user_facing(name.error()));
  const bool keep_password = blank(form.password);
  bool keep_a_value = false;
  for (const FieldInput& f : form.fields) keep_a_value = keep_a_value || !f.value;

  std::optional<std::int64_t> fetched_for;
  std::optional<SecretPayload> stored;
  if (keep_password || keep_a_value) {
    auto account = account_api(state);
    if (!account) co_return Err(std::move(account).error());
    fetched_for = account->user_id;
    auto payload = co_await fetch_decrypted_secret(state, std::move(*account), id);
    if (!payload) co_return Err(std::move(payload).error());
    stored.emplace(std::move(*payload));
  }
  SecretString password = keep_password ? stored->password : std::move(*form.password);
  auto fields = resolve_fields(std::move(form.fields), stored ? stored->fields : CustomFields{});
  if (!fields) co_return Err(std::move(fields).error());
  const SecretPayload payload = payload_of(form, std::move(password), std::move(*fields));
  stored.reset();

  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  if (fetched_for && *fetched_for != account->user_id)
    co_return Err(CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
  const ApiClient client = account->client;
  const std::int64_t user_id = account->user_id;

  for (int attempt = 0;; ++attempt) {
    auto update = with_unlocked_vault_of(
        state, user_id, [&](const Session&, const UnlockedVault& vault) -> Result<api::SecretUpdate, CommandError> {
          auto key = loaded_key(vault, id);
          if (!key) return Err(std::move(key).error());
          auto sealed = (*key)->key.encrypt(*name, payload);
          if (!sealed) return Err(user_facing(sealed.error()));
          return api::SecretUpdate{(*key)->key_version, *name, std::move(*sealed), form.project};
        });
    if (!update) co_return Err(std::move(update).error());
    auto sent = co_await client.update_secret(id, std::move(*update));
    if (sent) break;
    if (attempt > 0 || sent.error().kind() != ClientError::Kind::Conflict)
      co_return Err(failed_request_of(state, user_id, std::move(sent).error()));
    auto refreshed = co_await fetch_secret_with_key(state, client, user_id, id);
    if (!refreshed) co_return Err(std::move(refreshed).error());
  }
  record_plain(state, UsageEvent::Kind::secret_edited);
  co_return Ok();
}

VaultTask<void> delete_secret(AppState& state, std::int64_t id) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto deleted = co_await account->client.delete_secret(id);
  if (!deleted) co_return Err(failed_request_of(state, account->user_id, std::move(deleted).error()));
  auto forgot = with_unlocked_vault_of(state, account->user_id,
                                       [&](const Session&, const UnlockedVault& vault) { forget_key(vault, id); });
  // Deleted while the vault locked: a locked vault holds no key to forget.
  if (!forgot && forgot.error().code != ErrorCode::vault_locked) co_return Err(std::move(forgot).error());
  record_plain(state, UsageEvent::Kind::secret_deleted);
  co_return Ok();
}

VaultTask<void> move_secret(AppState& state, std::int64_t id, std::optional<std::int64_t> project_id) {
  auto account = account_api(state);
  if (!account) co_return Err(std::move(account).error());
  auto moved = co_await account->client.move_secret(id, api::SecretMove{project_id});
  if (!moved) co_return Err(failed_request_of(state, account->user_id, std::move(moved).error()));
  co_return Ok();
}

VaultTask<SecretString> reveal_password(AppState& state, std::int64_t id) {
  auto password = co_await fetch_password(state, id);
  if (!password) co_return Err(std::move(password).error());
  record_plain(state, UsageEvent::Kind::password_revealed);
  co_return std::move(*password);
}

VaultTask<std::uint64_t> copy_password(AppState& state, std::int64_t id) {
  auto password = co_await fetch_password(state, id);
  if (!password) co_return Err(std::move(password).error());
  auto copied = copy_secret_value(state, std::move(*password));
  if (!copied) co_return Err(std::move(copied).error());
  record_plain(state, UsageEvent::Kind::password_copied);
  co_return *copied;
}

VaultTask<SecretString> reveal_field(AppState& state, std::int64_t id, std::string field_id) {
  co_return co_await fetch_field_value(state, id, std::move(field_id));
}

VaultTask<std::uint64_t> copy_field(AppState& state, std::int64_t id, std::string field_id) {
  auto value = co_await fetch_field_value(state, id, std::move(field_id));
  if (!value) co_return Err(std::move(value).error());
  co_return copy_secret_value(state, std::move(*value));
}

}  // namespace zorvic::client
