#include "zorvic/client/vault/rewrap.hpp"

#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

Result<std::vector<api::RewrappedKey>, CommandError> rewrap_owned(const std::vector<api::SecretKeyView>& keys,
                                                                  const MasterKey& old_master,
                                                                  const MasterKey& new_master) {
  const Key32 old_wrap = kdf::self_wrap_key(old_master);
  const Key32 new_wrap = kdf::self_wrap_key(new_master);
  std::vector<api::RewrappedKey> out;
  for (const api::SecretKeyView& view : keys) {
    if (!view.is_owner) continue;
    const Sealed* copy = view.wrapped_key.owner();
    if (!copy)
      return Err(CommandError::with_code(ErrorCode::untrusted_key, "the server returned a key copy for \"" + view.name +
                                                                       "\" that you could not have made"));
    auto key = SecretKey::unwrap_owner(old_wrap, *copy);
    if (!key) return Err(user_facing(key.error()));
    out.push_back(
        api::RewrappedKey{view.id, view.key_version,
                          api::WrappedKey::owner_copy(aead::encrypt(new_wrap, key->key(), purpose::owner_copy()))});
  }
  return out;
}

}  // namespace zorvic::client
