#include "zorvic/client/vault/secret_keys.hpp"

namespace zorvic::client {

Result<const LoadedKey*, CommandError> loaded_key(const UnlockedVault& vault, std::int64_t id) {
  auto it = vault.loaded_keys.find(id);
  if (it == vault.loaded_keys.end()) return Err(CommandError::from_message(kSecretNotLoaded));
  return &it->second;
}

Result<SecretKey, CommandError> open_key_copy(const UnlockedVault& vault, bool is_owner, const api::WrappedKey& copy) {
  if (is_owner) {
    const Sealed* own = copy.owner();
    if (!own) return Err(CommandError::with_code(ErrorCode::untrusted_key, kOwnCopyInSharedForm));
    auto key = SecretKey::unwrap_owner(vault.self_wrap_key, *own);
    if (!key) return Err(user_facing(key.error()));
    return std::move(*key);
  }
  const SealedBox* box = copy.shared();
  if (!box) return Err(CommandError::with_code(ErrorCode::untrusted_key, kSharedCopyInOwnerForm));
  auto key = SecretKey::unwrap_with(vault.identity, *box);
  if (!key) return Err(user_facing(key.error()));
  return std::move(*key);
}

Result<void, CommandError> key_for(const UnlockedVault& vault, const api::SecretView& view) {
  if (auto it = vault.loaded_keys.find(view.id);
      it != vault.loaded_keys.end() && it->second.key_version == view.key_version)
    return Ok();
  auto key = open_key_copy(vault, view.is_owner, view.wrapped_key);
  if (!key) return Err(std::move(key).error());
  hold_key(vault, view.id, std::move(*key), view.key_version);
  return Ok();
}

Result<SecretPayload, CommandError> open_payload(const SecretKey& key, const api::SecretView& view) {
  auto payload = key.decrypt(view.name, view.payload);
  if (!payload) return Err(user_facing(payload.error()));
  return std::move(*payload);
}

Result<SecretPayload, CommandError> decrypt_view(const UnlockedVault& vault, const api::SecretView& view) {
  if (auto held = key_for(vault, view); !held) return Err(std::move(held).error());
  auto key = loaded_key(vault, view.id);
  if (!key) return Err(std::move(key).error());
  auto payload = open_payload((*key)->key, view);
  if (!payload) forget_key(vault, view.id);
  return payload;
}

void hold_key(const UnlockedVault& vault, std::int64_t id, SecretKey key, std::int64_t key_version) {
  vault.loaded_keys.insert_or_assign(id, LoadedKey{std::move(key), key_version});
}

void forget_key(const UnlockedVault& vault, std::int64_t id) { vault.loaded_keys.erase(id); }

}  // namespace zorvic::client
