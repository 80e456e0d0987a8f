// Sharing between real accounts on the in-memory vault test server: ann (the
// owner, signed in first), bob, carol and dave, each with a real identity key
// pair, and the checks that read the server's store afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault_fixture.hpp"
#include "zorvic/client/sharing/invitations.hpp"
#include "zorvic/client/sharing/invite.hpp"
#include "zorvic/client/sharing/revoke.hpp"
#include "zorvic/client/sharing/trust.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/client/vault/secret_keys.hpp"

namespace zorvic::test {

// A fingerprint as a person might type it: upper case, spaces for dashes.
inline std::string shouted(std::string fp) {
  for (char& c : fp) c = c == '-' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return fp;
}

inline const PublicKey& key_of(const Holder& h) { return h.account.identity->public_key(); }
inline std::string fp_of(const Holder& h) { return key_of(h).fingerprint(); }
inline std::string b64_of(const Holder& h) { return key_of(h).to_base64(); }

class SharingFixture : public VaultFixture {
 public:
  SharingFixture() {
    carol.account = server.add_user("carol@example.com");
    dave.account = server.add_user("dave@example.com");
  }

  std::string pins_server() { return server.base_url(); }

  client::KeyStatus status_of(std::string_view address, const PublicKey& key) {
    auto s = client::key_status(state(), pins_server(), address, key);
    if (!s) throw std::runtime_error(s.error().message);
    return *s;
  }
  bool pinned(const Holder& h) { return status_of(h.account.email, key_of(h)).kind == client::KeyStatus::Kind::known; }

  // A secret of ann's whose key her vault holds.
  std::int64_t owned_secret(std::string name, const std::vector<const Holder*>& members = {}) {
    const std::int64_t id = plant(ann, std::move(name), sample_payload(), members);
    auto listed = run(client::list_secrets(state()));
    if (!listed) throw std::runtime_error(listed.error().message);
    return id;
  }

  // lookup_invitee with the holder's fingerprint typed, then invite with the
  // key it answered.
  Result<void, client::CommandError> look_up_and_invite(std::int64_t id, const Holder& who,
                                                        std::optional<std::string> retyped = std::nullopt) {
    auto found = run(client::lookup_invitee(state(), who.account.email, fp_of(who)));
    if (!found) return Err(std::move(found).error());
    return run(client::invite(
        state(), {id, found->email, "from ann", found->public_key.to_base64(), false, std::move(retyped), fp_of(who)}));
  }

  // ---- the server's store -------------------------------------------------

  std::vector<testing::Invite> invites_of(std::int64_t secret_id) {
    std::vector<testing::Invite> out;
    server.inspect([&](const testing::VaultState& s) {
      for (const auto& [id, inv] : s.invites)
        if (inv.secret_id == secret_id) out.push_back(inv);
    });
    return out;
  }
  testing::Secret secret(std::int64_t id) {
    testing::Secret out;
    server.inspect([&](const testing::VaultState& s) { out = s.secrets.at(id); });
    return out;
  }
  // Whether the box opens with the holder's private key: a box sealed to any
  // other key does not.
  static bool opens_for(const SealedBox& box, const Holder& h) {
    return SecretKey::unwrap_with(*h.account.identity, box).ok();
  }
  // The payload of the stored secret opened through the holder's copy.
  std::optional<SecretPayload> opened_by(std::int64_t id, const Holder& h) {
    const testing::Secret s = secret(id);
    std::optional<SecretKey> key;
    if (s.owner_id == h.account.id) {
      auto k = SecretKey::unwrap_owner(h.self_wrap, s.owner_copy);
      if (k) key.emplace(std::move(*k));
    } else if (auto m = s.members.find(h.account.id); m != s.members.end()) {
      auto k = SecretKey::unwrap_with(*h.account.identity, m->second.key_copy);
      if (k) key.emplace(std::move(*k));
    }
    if (!key) return std::nullopt;
    auto p = key->decrypt(s.name, s.payload);
    if (!p) return std::nullopt;
    return std::move(*p);
  }

  // Whether any invitation or member copy in the whole store opens with the
  // holder's private key.
  bool anything_sealed_to(const Holder& h) {
    bool found = false;
    server.inspect([&](const testing::VaultState& s) {
      for (const auto& [id, inv] : s.invites) found = found || opens_for(inv.wrapped_key, h);
      for (const auto& [id, sec] : s.secrets)
        for (const auto& [uid, m] : sec.members) found = found || opens_for(m.key_copy, h);
    });
    return found;
  }

  Holder carol;
  Holder dave;
};

}  // namespace zorvic::test
