// The public keys this device has pinned, per server and member, kept in
// "known_keys.json". A member's key is "known" (it equals the pin), "new"
// (nothing pinned) or "changed" (it differs; the pin's fingerprint is given so
// the person can compare). Pins belong to the device and survive sign-out.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

struct KeyStatus {
  enum class Kind : std::uint8_t { new_, known, changed };
  Kind kind = Kind::new_;
  // Changed only: the pinned key's fingerprint, or "<unreadable>" when the
  // pinned text is not a key.
  std::string pinned_fingerprint;
  friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};

struct KnownKeys {
  // Server address -> member address -> the key in standard base64. Server
  // addresses are compared byte for byte; a member address matches its entry
  // written exactly so or, failing that, once both are fully lower-cased (the
  // file keeps each address in the form it was first pinned under).
  using Members = std::map<std::string, std::string, std::less<>>;
  using Servers = std::map<std::string, Members, std::less<>>;
  Servers servers;

  // The pinned key, or none (also when the pinned text is not a key).
  std::optional<PublicKey> pinned_key(std::string_view server, std::string_view member) const;
  // Pins `key`, replacing an earlier pin.
  void pin(std::string_view server, std::string_view member, const PublicKey& key);
  KeyStatus check(std::string_view server, std::string_view member, const PublicKey& key) const;

  friend bool operator==(const KnownKeys&, const KnownKeys&) = default;

  static constexpr auto json_schema() { return json::record("KnownKeys", json::field("servers", &KnownKeys::servers)); }
};

// A missing file gives an empty store; a file without `servers` is InvalidData.
Result<KnownKeys, IoError> load_known_keys(const std::filesystem::path& path);
Result<void, IoError> save_known_keys(const std::filesystem::path& path, const KnownKeys& keys,
                                      WallTime now = std::chrono::system_clock::now());

}  // namespace zorvic::client
