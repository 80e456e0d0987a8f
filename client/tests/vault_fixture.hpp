// A signed-in, unlocked client against the in-memory vault test server, with
// real keys: ann's session holds her real identity key pair (from the
// server's add_user) and a self-wrap key of her own, and secrets can be
// planted straight into the server's store, owned by ann or by another
// account and shared with ann through real sealed boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state_fixture.hpp"
#include "runtime_support.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::test {

// A payload with a visible and a hidden extra field.
inline SecretPayload sample_payload(std::string_view password = "correct horse") {
  SecretPayload p;
  p.username = "ann";
  p.password = password;
  p.url = "https://bank.example";
  p.notes = "notes";
  CustomField pin;
  pin.id = "a1";
  pin.label = "PIN";
  pin.value = "1234";
  pin.secret = true;
  CustomField branch;
  branch.id = "b2";
  branch.label = "Branch";
  branch.value = "Main street";
  p.fields.push_back(pin);
  p.fields.push_back(branch);
  return p;
}

// One account as the client holds it: the server's seeded account and its
// self-wrap key.
struct Holder {
  testing::SeededAccount account;
  Key32 self_wrap = SecretKey::generate().key();
};

class VaultFixture {
 public:
  VaultFixture() : fx(server.base_url()) {
    fx.start();
    ann.account = server.add_user("ann@example.com");
    bob.account = server.add_user("bob@example.com");
    sign_in(ann);
  }

  client::AppState& state() { return *fx.state; }

  // Puts the holder's unlocked session in place, replacing any other.
  void sign_in(const Holder& h) {
    client::Session s = StateFixture::unlocked_session(h.account.id, h.account.email, server.base_url());
    s.api_client = client::ApiClient::with_token(*client::ApiClient::create(server.base_url()), h.account.token);
    s.vault->identity = *h.account.identity;
    s.vault->self_wrap_key = h.self_wrap;
    s.fingerprint = h.account.identity->public_key().fingerprint();
    *fx.state->session.lock() = std::move(s);
    client::stamp_activity(*fx.state);
  }

  // Plants a secret of `owner`, sealed under a fresh key, its owner's copy under
  // the owner's self-wrap key and a sealed box for each member. Answers its id.
  std::int64_t plant(const Holder& owner, std::string name, const SecretPayload& payload,
                     const std::vector<const Holder*>& members = {}, std::optional<std::int64_t> project = {},
                     bool members_see_project = false) {
    SecretKey key = SecretKey::generate();
    Sealed sealed = *key.encrypt(name, payload);
    Sealed owner_copy = aead::encrypt(owner.self_wrap, key.key(), purpose::owner_copy());
    std::vector<std::pair<std::int64_t, SealedBox>> boxes;
    for (const Holder* m : members)
      boxes.emplace_back(m->account.id,
                         *identity::seal_to(m->account.identity->public_key(), key.key(), purpose::shared_key()));
    std::int64_t id = 0;
    server.edit([&](testing::VaultState& s) {
      testing::Secret secret;
      secret.id = id = s.new_id();
      secret.owner_id = owner.account.id;
      secret.name = name;
      secret.payload = sealed;
      secret.owner_copy = owner_copy;
      secret.project_id = project;
      for (auto& [member, box] : boxes) secret.members[member] = testing::Membership{box, members_see_project};
      s.secrets[id] = secret;
    });
    return id;
  }

  // A project of `owner` planted in the store.
  std::int64_t plant_project(const Holder& owner, std::string name) {
    std::int64_t id = 0;
    server.edit([&](testing::VaultState& s) {
      id = s.new_id();
      s.projects[id] = testing::Project{id, owner.account.id, std::move(name), std::nullopt};
    });
    return id;
  }

  // Rotates the key of ann's secret `id` on the server (new key, version 2,
  // the same payload) behind the client's back; answers the new key.
  SecretKey rotate_behind_the_client(std::int64_t id, std::string_view name) {
    SecretKey rotated = SecretKey::generate();
    server.edit([&](testing::VaultState& s) {
      auto& secret = s.secrets[id];
      secret.key_version = 2;
      secret.payload = *rotated.encrypt(name, sample_payload());
      secret.owner_copy = aead::encrypt(ann.self_wrap, rotated.key(), purpose::owner_copy());
    });
    return rotated;
  }

  // The ids of the keys ann's vault holds now, with their versions.
  std::map<std::int64_t, std::int64_t> held_keys() {
    std::map<std::int64_t, std::int64_t> out;
    auto s = fx.state->session.lock();
    if (s->has_value() && (*s)->vault)
      for (const auto& [id, k] : (*s)->vault->loaded_keys) out[id] = k.key_version;
    return out;
  }

  testing::VaultServer server;
  StateFixture fx;
  Holder ann;
  Holder bob;
};

// Switches usage reports on with a batch just sent, so that events stay queued.
inline void reports_on(client::AppState& state) {
  ASSERT_TRUE(state.telemetry.set_choice(true).ok());
  state.telemetry.queue()->lock()->last_sent = state.clock->mono_now();
}

// The names of the usage events queued so far (reports_on first).
inline std::vector<std::string> events(client::AppState& state) {
  std::vector<std::string> out;
  for (const auto& e : state.telemetry.queue()->lock()->events) out.emplace_back(e.name());
  return out;
}

template <class T>
T run(asio::awaitable<T> op) {
  return testing::run_async(std::move(op));
}

}  // namespace zorvic::test
