// What revoking one member costs on loopback, by how many members keep
// access: 1, 20 and 40 remaining members, timed side by side in one run,
// with the bare sealing of a fresh key to 20 members beside them. A
// revocation makes the same three requests whatever the number of members;
// what grows is one sealed box per remaining member, so the time from 1 to
// 20 to 40 members grows by the cost of those seals and nothing more.
//
// The figures are the process's CPU time (client, loopback server and all),
// medians over the iterations: on a loaded machine the wall time of a
// loopback exchange varies by more than the whole cost of the seals.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/sharing/revoke.hpp"
#include "zorvic/client/sharing/trust.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/testing/fake_platform.hpp"
#include "zorvic/testing/temp_dir.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace {

using namespace zorvic;
using Clock = std::chrono::steady_clock;

using bench::bench_runtime;

// CPU seconds of every thread of the process.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

SecretPayload payload() {
  SecretPayload p;
  p.username = "ann";
  p.password = "a password to rotate";
  p.url = "https://bank.example";
  p.notes = "notes";
  return p;
}

// Ann's secret shared with `remaining` members plus the one revoked each time
// (and put back afterwards), every member's key pinned on ann's device.
struct Shared {
  testing::VaultServer server;
  testing::TempDir dir;
  std::shared_ptr<client::AppState> state;
  testing::SeededAccount ann, revoked;
  std::int64_t id = 0;
  SealedBox revoked_copy;

  explicit Shared(int remaining) {
    ann = server.add_user("ann@example.com");
    revoked = server.add_user("revoked@example.com");
    const Key32 wrap = SecretKey::generate().key();
    SecretKey key = SecretKey::generate();
    testing::Secret s;
    s.owner_id = ann.id;
    s.name = "Bank";
    s.payload = *key.encrypt(s.name, payload());
    s.owner_copy = aead::encrypt(wrap, key.key(), purpose::owner_copy());
    std::vector<std::pair<std::string, PublicKey>> pins;
    for (int i = 0; i < remaining; ++i) {
      auto m = server.add_user("member" + std::to_string(i) + "@example.com");
      s.members[m.id] = {*identity::seal_to(m.identity->public_key(), key.key(), purpose::shared_key()), false};
      pins.emplace_back(m.email, m.identity->public_key());
    }
    revoked_copy = *identity::seal_to(revoked.identity->public_key(), key.key(), purpose::shared_key());
    server.edit([&](testing::VaultState& st) {
      s.id = id = st.new_id();
      st.secrets[id] = s;
    });
    put_back();
    state = *client::AppState::create(
        {dir.path(), std::make_shared<testing::FakePlatform>(), nullptr, server.base_url(), server.base_url()});
    auto api = client::ApiClient::with_token(*client::ApiClient::create(server.base_url()), ann.token);
    client::AccountFacts facts;
    facts.email = ann.email;
    facts.user_id = ann.id;
    (void)client::install_session(*state, api, facts, *ann.identity, wrap);
    (void)client::pin_keys(*state, server.base_url(), pins);
  }

  void put_back() {
    server.edit([&](testing::VaultState& st) { st.secrets[id].members[revoked.id] = {revoked_copy, false}; });
  }

  struct Run {
    double wall = 0, cpu = 0;
    std::size_t requests = 0;
  };
  // One revocation: its wall and CPU time, and the requests it made.
  Run revoke(benchmark::State& st) {
    put_back();
    const std::size_t before = server.requests().size();
    const auto start = Clock::now();
    const double cpu = cpu_now();
    auto r = bench_runtime().block_on(client::revoke_access(*state, id, revoked.id, {}));
    Run out{std::chrono::duration<double>(Clock::now() - start).count(), cpu_now() - cpu, 0};
    if (!r || !r->ok() || !std::holds_alternative<client::RevokeDone>((*r)->value)) st.SkipWithError("revoke failed");
    out.requests = server.requests().size() - before;
    return out;
  }
};

void BM_RevokeBySharedMembers(benchmark::State& st) {
  Shared one(1), twenty(20), forty(40);
  std::vector<PublicKey> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(Identity::generate().public_key());
  std::vector<double> cpu1, cpu20, cpu40, wall20, seals;
  std::size_t requests1 = 0, requests20 = 0, requests40 = 0;
  for (auto _ : st) {
    const Shared::Run a = one.revoke(st), b = twenty.revoke(st), c = forty.revoke(st);
    cpu1.push_back(a.cpu), cpu20.push_back(b.cpu), cpu40.push_back(c.cpu), wall20.push_back(b.wall);
    requests1 += a.requests, requests20 += b.requests, requests40 += c.requests;
    const double start = cpu_now();
    const SecretKey fresh = SecretKey::generate();
    for (const PublicKey& k : keys) benchmark::DoNotOptimize(identity::seal_to(k, fresh.key(), purpose::shared_key()));
    seals.push_back(cpu_now() - start);
    st.SetIterationTime(b.wall);
  }
  const double n = static_cast<double>(st.iterations());
  const double m1 = median(cpu1), m20 = median(cpu20), m40 = median(cpu40), s20 = median(seals);
  st.counters["cpu_1_ms"] = m1 * 1e3;
  st.counters["cpu_20_ms"] = m20 * 1e3;
  st.counters["cpu_40_ms"] = m40 * 1e3;
  st.counters["wall_20_ms"] = median(wall20) * 1e3;
  st.counters["bare_20_seals_cpu_ms"] = s20 * 1e3;
  st.counters["requests_1"] = static_cast<double>(requests1) / n;
  st.counters["requests_20"] = static_cast<double>(requests20) / n;
  st.counters["requests_40"] = static_cast<double>(requests40) / n;
  // What 19 more members add, against 19 bare seals: about 1 when the added
  // cost is the seals (a little more: the server reads each copy too).
  st.counters["added_19_over_19_seals"] = (m20 - m1) / (s20 * 19.0 / 20.0);
  // Linear growth gives (40-1)/(20-1) = 2.05; quadratic growth about 4.
  st.counters["growth_40_over_20"] = (m40 - m1) / (m20 - m1);
}
BENCHMARK(BM_RevokeBySharedMembers)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
