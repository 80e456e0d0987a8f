// What preparing an import costs: reading, validating and trial-sealing a CSV
// of 10,000 rows and marking its duplicates against a vault of 5,000 secrets,
// beside the bare AES-GCM sealing of the same payloads. The preparation
// should stay well under half a second and within 5x the bare sealing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "zorvic/client/importing/csv.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/runtime.hpp"

namespace {

using namespace zorvic;
using namespace zorvic::client;

constexpr int kRows = 10000;
constexpr int kVault = 5000;

// A Bitwarden-shaped export: every row a login with notes, an extra field and
// a folder; every tenth row repeats an earlier one.
const std::string& csv_text() {
  static const std::string text = [] {
    std::string t =
        "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
    for (int i = 0; i < kRows; ++i) {
      const int n = i % 10 == 9 ? i - 1 : i;
      t += "Folder " + std::to_string(n % 40) + ",0,login,Site " + std::to_string(n) + ".example,\"Notes for " +
           std::to_string(n) + "\nsecond line\",\"PIN: " + std::to_string(1000 + n % 9000) + "\",0,https://site" +
           std::to_string(n) + ".example/login,user" + std::to_string(n) + "@example.com,Pa55-word-" +
           std::to_string(n * 7919) + ",\n";
    }
    return t;
  }();
  return text;
}

// The vault the rows are compared with: half of it matches rows of the file.
const std::vector<SecretSummary>& vault() {
  static const std::vector<SecretSummary> v = [] {
    std::vector<SecretSummary> out;
    for (int i = 0; i < kVault; ++i) {
      SecretSummary s;
      const int n = 2 * i;
      s.name = "Site " + std::to_string(n) + ".example";
      s.username = SecretString("user" + std::to_string(n) + "@example.com");
      s.url = SecretString("https://site" + std::to_string(n) + ".example/login");
      s.is_owner = true;
      out.push_back(std::move(s));
    }
    return out;
  }();
  return v;
}

// Baseline: one AES-256-GCM seal per row of the JSON payload the preparation
// seals, under one key, nothing else.
void BM_SealImportPayloads(benchmark::State& state) {
  auto parsed = importing::from_csv(csv_text());
  std::vector<SecretString> payloads;
  for (const importing::Candidate& c : parsed->candidates) payloads.push_back(json::to_secret_string(c.payload));
  const Key32 key = SecretKey::generate().key();
  const AeadContext ctx = purpose::owner_copy();
  for (auto _ : state) {
    for (const SecretString& p : payloads) {
      Sealed s = aead::encrypt(key, p.bytes(), ctx);
      benchmark::DoNotOptimize(s);
    }
  }
}
BENCHMARK(BM_SealImportPayloads)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench::bench_runtime;

// As the command runs it: the read on the blocking pool (whose idle threads
// share the trial seals), then the marks against the vault.
asio::awaitable<std::size_t> prepare_once() {
  auto read = [] { return importing::read_import_text(SecretBytes::from(csv_text()), std::nullopt); };
  auto parsed = co_await blocking(std::move(read));
  auto prepared = importing::build_preview(std::move(*parsed), 1, vault(), {}, api::Capabilities{});
  co_return prepared.prepared.entries.size();
}

// The preparation's own work: the CSV read with a trial seal per row, then the
// duplicate marks, counts and preview against the vault.
void BM_PrepareCsvImport(benchmark::State& state) {
  for (auto _ : state) {
    auto entries = bench_runtime().block_on(prepare_once());
    if (!entries || *entries != kRows) state.SkipWithError("the preparation failed");
  }
}
BENCHMARK(BM_PrepareCsvImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
