// What a log-in costs beyond its key derivation: the "login" operation end to
// end against the in-process vault test server (health check, Argon2id,
// POST /login, opening the identity key, installing the session), measured
// interleaved with MasterKey::derive alone for the same passphrase in the
// same run. The counters give both medians' sources and the overhead in
// percent of the derivation; the budget is 5 %.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench_runtime.hpp"
#include "zorvic/client/account/sign_in.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/testing/fake_platform.hpp"
#include "zorvic/testing/temp_dir.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace {

using namespace zorvic;
using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassphrase = "correct horse battery staple";

using bench::bench_runtime;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_LoginAgainstMasterKeyDerive(benchmark::State& state) {
  testing::VaultServer server;
  testing::TempDir dir;
  auto created = client::AppState::create(client::AppConfig{dir.path(), std::make_shared<testing::FakePlatform>(),
                                                            nullptr, server.base_url(), "https://old.example"});
  if (!created) {
    state.SkipWithError("no client state");
    return;
  }
  client::AppState& app = **created;
  auto made = bench_runtime().block_on(
      client::register_account(app, server.base_url(), kEmail, SecretString(kPassphrase), std::nullopt));
  if (!made || !*made) {
    state.SkipWithError("registration failed");
    return;
  }
  std::vector<double> login_ms, derive_ms;
  for (auto _ : state) {
    const auto a = Clock::now();
    auto in = bench_runtime().block_on(client::login(app, server.base_url(), kEmail, SecretString(kPassphrase)));
    const auto b = Clock::now();
    auto key = MasterKey::derive(kPassphrase, kEmail);
    const auto c = Clock::now();
    if (!in || !*in || !key) {
      state.SkipWithError("log-in or derivation failed");
      return;
    }
    login_ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    derive_ms.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
  const double login = median(login_ms), derive = median(derive_ms);
  state.counters["login_ms"] = login;
  state.counters["derive_ms"] = derive;
  state.counters["overhead_pct"] = derive > 0 ? (login - derive) / derive * 100.0 : 0;
}
BENCHMARK(BM_LoginAgainstMasterKeyDerive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
