// What exporting 10,000 secrets costs once they are listed: opening each with
// the unlocked vault's keys and sealing the file, beside its floor, the
// Argon2id of the export key plus one AES-256-GCM pass over the plaintext
// bytes. The export should stay within that floor plus half a pass more.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app_state_fixture.hpp"
#include "zorvic/client/exporting/export_vault.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/json/json.hpp"

namespace {

using namespace zorvic;
using namespace zorvic::client;

constexpr int kSecrets = 10000;

SecretPayload payload_of(int i) {
  SecretPayload p;
  p.username = SecretString("user" + std::to_string(i) + "@example.com");
  p.password = SecretString("Pa55-word-" + std::to_string(i * 7919));
  p.url = SecretString("https://site" + std::to_string(i) + ".example/login");
  p.notes = SecretString("notes of secret " + std::to_string(i));
  return p;
}

// An unlocked session holding the keys of 10,000 listed secrets.
struct Setup {
  test::StateFixture fx;
  std::vector<api::SecretView> listed;

  Setup() {
    fx.start();
    fx.sign_in(1);
    auto session = fx.state->session.lock();
    UnlockedVault& vault = *(*session)->vault;
    for (int i = 0; i < kSecrets; ++i) {
      SecretKey key = SecretKey::generate();
      api::SecretView v;
      v.id = i + 1;
      v.name = "Secret " + std::to_string(i);
      v.is_owner = true;
      v.payload = *key.encrypt(v.name, payload_of(i));
      v.wrapped_key = api::WrappedKey::owner_copy(aead::encrypt(vault.self_wrap_key, key.key(), purpose::owner_copy()));
      v.key_version = 1;
      hold_key(vault, v.id, key, v.key_version);
      listed.push_back(std::move(v));
    }
  }
};

// The floor: the export key's Argon2id and one AES-GCM pass over the same
// plaintext the file carries.
void BM_ExportFloor10k(benchmark::State& state) {
  Setup s;
  auto collected = exporting::collect_exported_secrets(*s.fx.state, 1, s.listed, true);
  const SecretBytes plain = json::to_secret_bytes(ExportContents{{}, std::move(collected->first)});
  std::array<std::uint8_t, export_file::kSaltBytes> salt{};
  const Key32 key = SecretKey::generate().key();
  for (auto _ : state) {
    auto derived = export_file::export_key("export passphrase", salt);
    Sealed sealed = aead::encrypt(key, plain.span(), purpose::owner_copy());
    benchmark::DoNotOptimize(derived);
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_ExportFloor10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The export's own steps after the listing: every secret opened, the file sealed.
void BM_ExportVault10k(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto collected = exporting::collect_exported_secrets(*s.fx.state, 1, s.listed, true);
    auto text = export_file::seal("export passphrase", ExportContents{{}, std::move(collected->first)});
    if (!text) state.SkipWithError("the seal failed");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ExportVault10k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
