/*
 * Remembers one public key per server and member as base64 text, so that a key seen later can be
 * compared with the pinned one. pin stores the text, check compares against it and pinned_key
 * decodes it again. Loading and saving hand the whole record to the shared helpers in detail.
 */
#include "zorvic/client/known_keys.hpp"

#include "local_json.hpp"

namespace zorvic::client {

std::optional<PublicKey> KnownKeys::pinned_key(std::string_view server, std::string_view member) const {
  auto s = servers.find(server);
  if (s == servers.end()) return std::nullopt;
  auto m = s->second.find(member);
  if (m == s->second.end()) return std::nullopt;
  auto key = PublicKey::from_base64(m->second);
  if (!key) return std::nullopt;
  return std::move(*key);
}

void KnownKeys::pin(std::string_view server, std::string_view member, const PublicKey& key) {
  auto s = servers.find(server);
  if (s == servers.end()) s = servers.emplace(std::string(server), Members{}).first;
  // Replaces a key pinned earlier without a question, so a caller that cares about a change has to
  // run check first.
  s->second.insert_or_assign(std::string(member), key.to_base64());
}

KeyStatus KnownKeys::check(std::string_view server, std::string_view member, const PublicKey& key) const {
  auto s = servers.find(server);
  if (s == servers.end()) return {};
  auto m = s->second.find(member);
  if (m == s->second.end()) return {};
  // The texts are compared, not decoded keys, so a stored text that cannot be decoded still ends
  // as Changed.
  if (m->second == key.to_base64()) return {KeyStatus::Kind::Known, {}};
  auto pinned = PublicKey::from_base64(m->second);
  return {KeyStatus::Kind::Changed, pinned ? pinned->fingerprint() : std::string("<unreadable>")};
}

Result<KnownKeys, IoError> load_known_keys(const std::filesystem::path& path) {
  return detail::load_record(path, KnownKeys{});
}

Result<void, IoError> save_known_keys(const std::filesystem::path& path, const KnownKeys& keys, WallTime now) {
  return detail::save_record(path, keys, now);
}

}  // namespace zorvic::client
