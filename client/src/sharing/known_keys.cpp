#include "zorvic/client/sharing/known_keys.hpp"

#include "files/local_json.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

// The pin of `member`: the entry written exactly so, else the first whose
// address is the same once both are fully lower-cased. A server that re-cases
// an address must not turn a changed key into a new one.
template <class Members>
auto find_member(Members& members, std::string_view member) {
  auto exact = members.find(member);
  if (exact != members.end()) return exact;
  const std::string folded = text::to_lower(member);
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (text::to_lower(it->first) == folded) return it;
  }
  return members.end();
}

}  // namespace

std::optional<PublicKey> KnownKeys::pinned_key(std::string_view server, std::string_view member) const {
  auto s = servers.find(server);
  if (s == servers.end()) return std::nullopt;
  auto m = find_member(s->second, member);
  if (m == s->second.end()) return std::nullopt;
  auto key = PublicKey::from_base64(m->second);
  if (!key) return std::nullopt;
  return std::move(*key);
}

void KnownKeys::pin(std::string_view server, std::string_view member, const PublicKey& key) {
  auto s = servers.find(server);
  if (s == servers.end()) s = servers.emplace(std::string(server), Members{}).first;
  // An existing pin keeps the address as it was first written.
  auto m = find_member(s->second, member);
  if (m != s->second.end()) {
    m->second = key.to_base64();
  } else {
    s->second.emplace(std::string(member), key.to_base64());
  }
}

KeyStatus KnownKeys::check(std::string_view server, std::string_view member, const PublicKey& key) const {
  auto s = servers.find(server);
  if (s == servers.end()) return {};
  auto m = find_member(s->second, member);
  if (m == s->second.end()) return {};
  if (m->second == key.to_base64()) return {KeyStatus::Kind::known, {}};
  auto pinned = PublicKey::from_base64(m->second);
  return {KeyStatus::Kind::changed, pinned ? pinned->fingerprint() : std::string("<unreadable>")};
}

Result<KnownKeys, IoError> load_known_keys(const std::filesystem::path& path) {
  return detail::load_record(path, KnownKeys{});
}

Result<void, IoError> save_known_keys(const std::filesystem::path& path, const KnownKeys& keys, WallTime now) {
  return detail::save_record(path, keys, now);
}

}  // namespace zorvic::client
