// What an import run costs beyond the server's round trips: 1,000 entries
// saved by run_import against the loopback test server, beside the same
// 1,000 POST /secrets sent with bodies sealed beforehand. The difference is
// the client's own work (sealing, key wrapping, the guard steps, progress),
// which should stay within 10% of the run's wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app_state_fixture.hpp"
#include "bench_runtime.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace {

using namespace zorvic;
using namespace zorvic::client;

constexpr int kEntries = 1000;

using bench::bench_runtime;

SecretPayload payload_of(int i) {
  SecretPayload p;
  p.username = SecretString("user" + std::to_string(i) + "@example.com");
  p.password = SecretString("Pa55-word-" + std::to_string(i * 7919));
  p.url = SecretString("https://site" + std::to_string(i) + ".example/login");
  p.notes = SecretString("imported for the benchmark");
  return p;
}

// The test server and a signed-in, unlocked session of one of its accounts.
struct Setup {
  testing::VaultServer server;
  test::StateFixture fx{server.base_url()};
  testing::SeededAccount ann = server.add_user("ann@example.com");
  Key32 self_wrap = SecretKey::generate().key();

  Setup() {
    fx.start();
    Session s = test::StateFixture::unlocked_session(ann.id, ann.email, server.base_url());
    s.api_client = ApiClient::with_token(*ApiClient::create(server.base_url()), ann.token);
    s.vault->identity = *ann.identity;
    s.vault->self_wrap_key = self_wrap;
    *fx.state->session.lock() = std::move(s);
    stamp_activity(*fx.state);
  }
  AppState& state() { return *fx.state; }
  ApiClient api() { return ApiClient::with_token(*ApiClient::create(server.base_url()), ann.token); }
};

asio::awaitable<int> post_all(ApiClient api, std::vector<api::NewSecret> bodies) {
  int saved = 0;
  for (api::NewSecret& body : bodies) {
    auto created = co_await api.create_secret(std::move(body));
    saved += created.ok();
  }
  co_return saved;
}

// Baseline: the round trips alone, with every body sealed beforehand.
void BM_PostSecrets1k(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<api::NewSecret> bodies;
    for (int i = 0; i < kEntries; ++i) {
      SecretKey key = SecretKey::generate();
      const std::string name = "Entry " + std::to_string(i);
      bodies.push_back(api::NewSecret{
          name, *key.encrypt(name, payload_of(i)),
          api::WrappedKey::owner_copy(aead::encrypt(s.self_wrap, key.key(), purpose::owner_copy())), std::nullopt});
    }
    state.ResumeTiming();
    auto saved = bench_runtime().block_on(post_all(s.api(), std::move(bodies)));
    if (!saved || *saved != kEntries) state.SkipWithError("a request failed");
  }
}
BENCHMARK(BM_PostSecrets1k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The run: every entry sealed, sent and its key kept, one after the other.
void BM_RunImport1k(benchmark::State& state) {
  Setup s;
  std::uint32_t ticket = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto prepared = std::make_shared<PreparedImport>();
    prepared->ticket = ++ticket;
    for (int i = 0; i < kEntries; ++i) {
      importing::Candidate c;
      c.name = SecretString("Entry " + std::to_string(i));
      c.payload = payload_of(i);
      c.row = static_cast<std::uint64_t>(i + 2);
      prepared->entries.push_back(PreparedEntry{std::move(c), Duplicate::New});
    }
    (*s.fx.state->session.lock())->vault->prepared_import = prepared;
    state.ResumeTiming();
    auto outcome = bench_runtime().block_on(importing::run_import(s.state(), ticket, false));
    if (!outcome || !outcome->ok() || (*outcome)->imported != kEntries) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_RunImport1k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
