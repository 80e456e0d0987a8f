// What listing the vault costs on loopback, side by side in one run with the
// bare fetch and decode of the same GET /secrets answer: half the secrets are
// the account's own, half are shared with it through sealed boxes (one X25519
// agreement each to open). Reported per vault size as ratios to the bare
// fetch: the first listing after unlock (every key copy opened) and the same
// listing again (keys held, only the payloads opened).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_runtime.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/listing.hpp"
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

SecretPayload payload(int i) {
  SecretPayload p;
  p.username = SecretString("user" + std::to_string(i) + "@example.com");
  p.password = SecretString("password number " + std::to_string(i));
  p.url = SecretString("https://site" + std::to_string(i) + ".example/login");
  p.notes = "some notes";
  CustomField pin;
  pin.id = "a1";
  pin.label = "PIN";
  pin.value = "1234";
  pin.secret = true;
  p.fields.push_back(pin);
  return p;
}

// Fills a test server with count secrets and signs ann in to it. The client state is declared
// after the server and the directory it uses, so it is destroyed before them.
struct Vault {
  testing::VaultServer server;
  testing::TempDir dir;
  std::shared_ptr<client::AppState> state;
  testing::SeededAccount ann;
  // This initial client only gives the member a value; the constructor replaces it before a
  // request is made.
  client::ApiClient bare = *client::ApiClient::create("http://127.0.0.1:1");

  explicit Vault(int count) {
    ann = server.add_user("ann@example.com");
    auto bob = server.add_user("bob@example.com");
    const Key32 ann_wrap = SecretKey::generate().key(), bob_wrap = SecretKey::generate().key();
    std::vector<testing::Secret> secrets;
    for (int i = 0; i < count; ++i) {
      // Odd numbers are bob's secrets shared with ann, even ones are her own, so 5000 secrets make
      // 2500 of each.
      const bool shared = i % 2 == 1;
      SecretKey key = SecretKey::generate();
      testing::Secret s;
      s.owner_id = shared ? bob.id : ann.id;
      s.name = "Secret " + std::to_string(i);
      s.payload = *key.encrypt(s.name, payload(i));
      // The owner copy is sealed under the owner's wrapping key. Ann's session receives only
      // ann_wrap, so for bob's secrets she depends on the sealed box added below.
      s.owner_copy = aead::encrypt(shared ? bob_wrap : ann_wrap, key.key(), purpose::owner_copy());
      if (shared)
        s.members[ann.id] = {*identity::seal_to(ann.identity->public_key(), key.key(), purpose::shared_key()), false};
      secrets.push_back(std::move(s));
    }
    // The ids come from the server's own state, so they are assigned inside the edit. Each secret
    // needs its id first, as it is also the key it is stored under.
    server.edit([&](testing::VaultState& st) {
      for (auto& s : secrets) {
        s.id = st.new_id();
        st.secrets[s.id] = std::move(s);
      }
    });
    auto created = client::AppState::create(
        {dir.path(), std::make_shared<testing::FakePlatform>(), nullptr, server.base_url(), server.base_url()});
    state = *created;
    // The same authenticated client serves the bare fetch and the installed session, so both sides
    // of the comparison ask as ann.
    bare = client::ApiClient::with_token(*client::ApiClient::create(server.base_url()), ann.token);
    client::AccountFacts facts;
    facts.email = ann.email;
    facts.user_id = ann.id;
    (void)client::install_session(*state, bare, facts, *ann.identity, ann_wrap);
  }

  // As right after unlock: no key held.
  void forget_keys() { (*state->session.lock())->vault->loaded_keys.clear(); }
};

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Returns the wall time of one call in seconds. Whatever f checks about its result is timed too.
template <class F>
double timed(F f) {
  const auto start = Clock::now();
  f();
  return seconds_of(Clock::now() - start);
}

// Each iteration runs the bare fetch, the listing without keys and the listing with keys, in that
// order. The vault is built once per size, outside the loop.
void BM_ListSecretsAgainstBareFetch(benchmark::State& st) {
  const int count = static_cast<int>(st.range(0));
  Vault v(count);
  double bare = 0, first = 0, again = 0;
  for (auto _ : st) {
    bare += timed([&] {
      auto r = bench_runtime().block_on(v.bare.list_secrets());
      if (!r || !r->ok() || (*r)->size() != static_cast<std::size_t>(count)) st.SkipWithError("bare fetch failed");
    });
    // The previous iteration's listings left their keys in the session. Without clearing them
    // here, only the first iteration would measure opening the key copies. The clearing itself
    // stays outside the timed part.
    v.forget_keys();
    const double f = timed([&] {
      auto r = bench_runtime().block_on(client::list_secrets(*v.state));
      if (!r || !r->ok() || (*r)->size() != static_cast<std::size_t>(count)) st.SkipWithError("listing failed");
    });
    first += f;
    // This must follow the first listing with no clearing between them, because it relies on the
    // keys that listing left behind.
    again += timed([&] {
      auto r = bench_runtime().block_on(client::list_secrets(*v.state));
      if (!r || !r->ok()) st.SkipWithError("listing failed");
    });
    // Only the first listing counts as the benchmark's reported time; the other two appear in the
    // counters.
    st.SetIterationTime(f);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["bare_ms"] = bare / n * 1e3;
  st.counters["first_ms"] = first / n * 1e3;
  st.counters["again_ms"] = again / n * 1e3;
  st.counters["first_over_bare"] = first / bare;
  st.counters["again_over_bare"] = again / bare;
  // The sum is divided by iterations, then by secrets, and scaled to microseconds: 1 s over 5
  // iterations of 5000 secrets is 40 per secret.
  st.counters["first_us_per_secret"] = first / n / count * 1e6;
}
// UseManualTime makes the library report the value passed to SetIterationTime, so the bare fetch
// and the second listing do not enter the reported time.
BENCHMARK(BM_ListSecretsAgainstBareFetch)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
