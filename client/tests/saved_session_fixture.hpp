// Saved sessions made in the test, sealed the way this program opens them.
#pragma once

#include <cstdint>
#include <vector>

#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/crypto/aead.hpp"

namespace zorvic::test {

using client::Credentials;
using client::DeviceSealed;
using client::SavedSession;

inline Key32 key_filled(std::uint8_t b) {
  Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(b + i);
  return k;
}

inline Sealed some_sealed() { return Sealed{1, std::vector<std::uint8_t>(12, 3), std::vector<std::uint8_t>(20, 4)}; }

// A saved session sealed the way the credentials are opened at unlock.
inline SavedSession sealed_record(std::int64_t user_id, const Key32& self_wrap, const Key32& session_key,
                                  const Credentials& credentials) {
  SavedSession s;
  s.user_id = user_id;
  s.email = "ann@example.com";
  s.server_url = "https://vault.example.com";
  s.encrypted_private_key = some_sealed();
  s.device = DeviceSealed{some_sealed(), some_sealed()};
  s.key_by_device = s.device_only_key = some_sealed();
  s.key_by_passphrase = aead::encrypt(self_wrap, session_key.span(), purpose::saved_session_key(user_id));
  s.credentials = client::saved_session::seal_credentials(session_key, user_id, credentials);
  return s;
}

}  // namespace zorvic::test
