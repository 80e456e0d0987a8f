// The cryptographic core's costs: the master key, sealing per KiB, sealed boxes
// and the export file of 10,000 secrets. Run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true for medians.
#include <benchmark/benchmark.h>

#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic {
namespace {

Key32 random_key() {
  Key32 k;
  crypto::random_bytes(k.span());
  return k;
}

void BM_MasterKeyDerive(benchmark::State& state) {
  for (auto _ : state) {
    auto m = MasterKey::derive("correct horse battery staple", "alice@example.com");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MasterKeyDerive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AeadEncrypt(benchmark::State& state) {
  Key32 k = random_key();
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)) * 1024, 0x5a);
  const AeadContext ctx = purpose::owner_copy();
  for (auto _ : state) {
    Sealed s = aead::encrypt(k, plain, ctx);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_AeadEncrypt)->Arg(1)->Arg(48)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_AeadDecrypt(benchmark::State& state) {
  Key32 k = random_key();
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)) * 1024, 0x5a);
  const AeadContext ctx = purpose::owner_copy();
  Sealed s = aead::encrypt(k, plain, ctx);
  for (auto _ : state) {
    auto p = aead::decrypt(k, s, ctx);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_AeadDecrypt)->Arg(1)->Arg(48)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_SealTo(benchmark::State& state) {
  Identity bob = Identity::generate();
  Key32 secret_key = random_key();
  const AeadContext ctx = purpose::shared_key();
  for (auto _ : state) {
    auto box = identity::seal_to(bob.public_key(), secret_key, ctx);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_SealTo)->Unit(benchmark::kMicrosecond);

void BM_OpenSealed(benchmark::State& state) {
  Identity bob = Identity::generate();
  Key32 secret_key = random_key();
  const AeadContext ctx = purpose::shared_key();
  auto box = identity::seal_to(bob.public_key(), secret_key, ctx);
  for (auto _ : state) {
    auto k = identity::open_sealed(bob, *box, ctx);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_OpenSealed)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zorvic
