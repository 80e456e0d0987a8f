// The cryptographic core's costs: the master key, sealing per KiB (alone and
// side by side with raw OpenSSL EVP), sealed boxes and the export file of
// 10,000 secrets. Run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true for medians.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/export_file.hpp"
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

// MasterKey::derive side by side with Debian's libargon2 computing the same
// parameters, all taken in turn each iteration so that every case sees the
// same machine. The figure depends on where the 64 MiB work area comes from,
// so the library runs on three kinds of memory, each its own ratio:
//   fresh    the C library's allocator (a new mapping each time: 16,384 page
//            faults of 4 KiB, or 32 of 2 MiB where the kernel makes every
//            anonymous mapping huge);
//   huge     a new mapping on a 2 MiB boundary advised MADV_HUGEPAGE, as ours
//            is (huge pages where the kernel allows them on advice);
//   mapped   one area faulted in before the run and used again (no faults).
// Ours maps a fresh advised area each time. Beside the ratios: the kernel's
// transparent huge page settings, the load averages as the run ends, and the
// huge-page faults per derivation (thp_*: the growth of the kernel's
// thp_fault_alloc over each one, 32 being the whole area; the count is the
// machine's, so another program's faults can add to it). Measured so far: on
// a loaded machine (load 35-40 on 8 processors) ours is 0.20-0.38x the
// library on fresh memory (4 KiB faults, no huge pages under "madvise"),
// 0.61-0.77x on advised memory and 0.69-1.18x on memory already mapped: the
// margin is the page faults the library's allocator pays, and what the load
// makes each fault cost.
std::string first_line(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return "unknown";
  char buffer[256] = {};
  const bool read = std::fgets(buffer, sizeof buffer, f) != nullptr;
  std::fclose(f);
  std::string line = read ? buffer : "unknown";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// The kernel's count of anonymous faults that got a huge page.
double huge_faults() {
  std::FILE* f = std::fopen("/proc/vmstat", "r");
  if (f == nullptr) return 0;
  char name[128];
  unsigned long long value = 0;
  double found = 0;
  while (std::fscanf(f, "%127s %llu", name, &value) == 2) {
    if (std::strcmp(name, "thp_fault_alloc") == 0) found = static_cast<double>(value);
  }
  std::fclose(f);
  return found;
}

constexpr std::size_t kTwoMiB = std::size_t(2) << 20;
std::uint8_t* kept_area = nullptr;

int allocate_advised(std::uint8_t** memory, std::size_t bytes) {
  void* p = mmap(nullptr, bytes + kTwoMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (base + kTwoMiB - 1) / kTwoMiB * kTwoMiB;
  if (aligned > base) munmap(p, aligned - base);
  if (base + bytes + kTwoMiB > aligned + bytes) {
    munmap(reinterpret_cast<void*>(aligned + bytes), base + bytes + kTwoMiB - aligned - bytes);
  }
  (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  *memory = reinterpret_cast<std::uint8_t*>(aligned);
  return ARGON2_OK;
}
void free_advised(std::uint8_t* memory, std::size_t bytes) { munmap(memory, bytes); }
int allocate_kept(std::uint8_t** memory, std::size_t) {
  *memory = kept_area;
  return ARGON2_OK;
}
void free_kept(std::uint8_t*, std::size_t) {}

int library_run(const std::string& pass, std::span<const std::uint8_t> salt, std::uint8_t (&tag)[32],
                allocate_fptr allocate, deallocate_fptr release) {
  argon2_context ctx{};
  ctx.out = tag;
  ctx.outlen = sizeof tag;
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(pass.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(pass.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = crypto::kArgon2Params.passes;
  ctx.m_cost = crypto::kArgon2Params.memory_kib;
  ctx.lanes = crypto::kArgon2Params.lanes;
  ctx.threads = crypto::kArgon2Params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = allocate;
  ctx.free_cbk = release;
  return argon2_ctx(&ctx, Argon2_id);
}

void BM_MasterKeyDeriveVsLibargon2(benchmark::State& state) {
  const std::string pass = "correct horse battery staple";
  const auto salt = kdf::master_salt("alice@example.com");
  const std::size_t area_bytes = std::size_t(crypto::kArgon2Params.memory_kib) * 1024;
  std::vector<std::uint8_t> kept(area_bytes, 1);
  kept_area = kept.data();
  enum { kOurs, kFresh, kHuge, kMapped, kCases };
  double ms[kCases] = {};
  double thp[kCases] = {};
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (int c = 0; c < kCases; ++c) {
      std::uint8_t tag[32];
      const double faults = huge_faults();
      const auto t0 = Clock::now();
      int rc = ARGON2_OK;
      if (c == kOurs) {
        auto m = MasterKey::derive(pass, "alice@example.com");
        benchmark::DoNotOptimize(m);
      } else if (c == kFresh) {
        rc = argon2id_hash_raw(crypto::kArgon2Params.passes, crypto::kArgon2Params.memory_kib,
                               crypto::kArgon2Params.lanes, pass.data(), pass.size(), salt.data(), salt.size(), tag,
                               sizeof tag);
      } else {
        rc = c == kHuge ? library_run(pass, salt, tag, allocate_advised, free_advised)
                        : library_run(pass, salt, tag, allocate_kept, free_kept);
      }
      ms[c] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      thp[c] += huge_faults() - faults;
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(tag);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ms[kOurs] / n;
  state.counters["lib_fresh_ms"] = ms[kFresh] / n;
  state.counters["lib_huge_ms"] = ms[kHuge] / n;
  state.counters["lib_mapped_ms"] = ms[kMapped] / n;
  state.counters["ratio_fresh"] = ms[kOurs] / ms[kFresh];
  state.counters["ratio_huge"] = ms[kOurs] / ms[kHuge];
  state.counters["ratio_mapped"] = ms[kOurs] / ms[kMapped];
  state.counters["thp_ours"] = thp[kOurs] / n;
  state.counters["thp_fresh"] = thp[kFresh] / n;
  state.counters["thp_huge"] = thp[kHuge] / n;
  // The same conditions as numbers, which the aggregate rows keep: the mode
  // of each setting (0 never, 1 madvise, 2 always; defrag 3 for defer,
  // 4 for defer+madvise), the one-minute load average and the processors.
  const auto mode = [](const std::string& line) {
    const auto at = line.find('[');
    const std::string chosen = at == std::string::npos ? "" : line.substr(at + 1, line.find(']') - at - 1);
    if (chosen == "always") return 2.0;
    if (chosen == "madvise") return 1.0;
    if (chosen == "defer") return 3.0;
    if (chosen == "defer+madvise") return 4.0;
    return 0.0;
  };
  state.counters["thp_enabled"] = mode(first_line("/sys/kernel/mm/transparent_hugepage/enabled"));
  state.counters["thp_defrag"] = mode(first_line("/sys/kernel/mm/transparent_hugepage/defrag"));
  state.counters["load1"] = std::strtod(first_line("/proc/loadavg").c_str(), nullptr);
  state.counters["cpus"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel("thp enabled: " + first_line("/sys/kernel/mm/transparent_hugepage/enabled") +
                 "; defrag: " + first_line("/sys/kernel/mm/transparent_hugepage/defrag") +
                 "; load average: " + first_line("/proc/loadavg").substr(0, 14));
}
BENCHMARK(BM_MasterKeyDeriveVsLibargon2)->Unit(benchmark::kMillisecond)->Iterations(6);

// The plaintext of the sealing benchmarks: state.range(0) KiB.
std::vector<std::uint8_t> plaintext_of(const benchmark::State& state) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)) * 1024, 0x5a);
}

void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(per_iteration));
}

void BM_AeadEncrypt(benchmark::State& state) {
  Key32 k = random_key();
  const std::vector<std::uint8_t> plain = plaintext_of(state);
  const AeadContext ctx = purpose::owner_copy();
  for (auto _ : state) {
    Sealed s = aead::encrypt(k, plain, ctx);
    benchmark::DoNotOptimize(s);
  }
  count_bytes(state, plain.size());
}
BENCHMARK(BM_AeadEncrypt)->Arg(1)->Arg(48)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_AeadDecrypt(benchmark::State& state) {
  Key32 k = random_key();
  const std::vector<std::uint8_t> plain = plaintext_of(state);
  const AeadContext ctx = purpose::owner_copy();
  Sealed s = aead::encrypt(k, plain, ctx);
  for (auto _ : state) {
    auto p = aead::decrypt(k, s, ctx);
    benchmark::DoNotOptimize(p);
  }
  count_bytes(state, plain.size());
}
BENCHMARK(BM_AeadDecrypt)->Arg(1)->Arg(48)->Arg(1024)->Unit(benchmark::kMicrosecond);

// What locking the secrets' pages costs: a block of its own mapping (over
// the kept sizes, so every one is mapped, locked, touched, wiped and unmapped)
// against the same mapping made as the arena made it before it locked its
// pages (mapped, left out of core dumps, touched, wiped, unmapped). The
// blocks the arena keeps and its slabs pay for locking once, when mapped.
void BM_SecretBlockOfItsOwn(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    SecretBytes block(bytes);
    benchmark::DoNotOptimize(block.data());
  }
  count_bytes(state, bytes);
}
BENCHMARK(BM_SecretBlockOfItsOwn)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_SecretBlockOfItsOwnUnlocked(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    (void)madvise(p, bytes, MADV_DONTDUMP);
    std::memset(p, 0, bytes);  // what SecretBytes(n) writes
    benchmark::DoNotOptimize(p);
    wipe(p, bytes);
    munmap(p, bytes);
  }
  count_bytes(state, bytes);
}
BENCHMARK(BM_SecretBlockOfItsOwnUnlocked)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond);

// Sealing and opening side by side with raw OpenSSL EVP AES-256-GCM on a kept
// context: the cipher fetched once, one EVP_CIPHER_CTX and the output buffer
// kept across values, the key, nonce and associated data set for each value.
// The two are taken in turn, a batch of values each, so that both see the
// same machine, and timed in this thread's processor time. Counters per
// value: ours_us, evp_us, ratio = ours / evp. Our sealing draws a fresh random
// nonce, which the reference does not: nonce_us is what the same draw adds to
// the reference (timed in the same loop as the sealing, since the draw costs
// more there than alone), and the sealing ratio leaves it out (ours - nonce).
class EvpGcm {
 public:
  EvpGcm() : cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)), ctx_(EVP_CIPHER_CTX_new()) {}
  ~EvpGcm() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  EvpGcm(const EvpGcm&) = delete;
  EvpGcm& operator=(const EvpGcm&) = delete;

  // out: plaintext size + 16 (the tag last).
  void seal(const Key32& key, const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plain, std::uint8_t* out) {
    int len = 0;
    EVP_EncryptInit_ex2(ctx_, cipher_, key.data(), nonce, nullptr);
    EVP_EncryptUpdate(ctx_, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx_, out, &len, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx_, out + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out + plain.size());
  }
  bool open(const Key32& key, const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    const std::size_t n = sealed.size() - 16;
    int len = 0;
    EVP_DecryptInit_ex2(ctx_, cipher_, key.data(), nonce, nullptr);
    EVP_DecryptUpdate(ctx_, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx_, out, &len, sealed.data(), static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(sealed.data() + n));
    return EVP_DecryptFinal_ex(ctx_, out + len, &len) > 0;
  }

 private:
  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* ctx_;
};

// Values per batch: about 256 KiB of work, at least one value.
std::size_t batch_of(const benchmark::State& state) {
  return std::max<std::size_t>(1, 256 / static_cast<std::size_t>(state.range(0)));
}

// This thread's processor time (page faults included), so that other work on
// a busy machine does not count.
double thread_micros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <class F>
double micros_per_value(std::size_t batch, F&& f) {
  const double t0 = thread_micros();
  for (std::size_t i = 0; i < batch; ++i) f();
  return (thread_micros() - t0) / static_cast<double>(batch);
}

void report(benchmark::State& state, double ours, double evp, std::optional<double> nonce) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n;
  state.counters["evp_us"] = evp / n;
  if (nonce) state.counters["nonce_us"] = *nonce / n;
  state.counters["ratio"] = (ours - nonce.value_or(0)) / evp;
}

void BM_AeadSealVsEvp(benchmark::State& state) {
  Key32 k = random_key();
  const std::vector<std::uint8_t> plain = plaintext_of(state);
  const AeadContext ctx = purpose::owner_copy();
  const std::vector<std::uint8_t> aad = aead::associated_data(ctx);
  const auto nonce = crypto::random_array<crypto::kGcmNonceBytes>();
  std::vector<std::uint8_t> out(plain.size() + 16);
  EvpGcm evp;
  const std::size_t batch = batch_of(state);
  double ours = 0, reference = 0, with_draw = 0;
  for (auto _ : state) {
    ours += micros_per_value(batch, [&] {
      Sealed s = aead::encrypt(k, plain, ctx);
      benchmark::DoNotOptimize(s);
    });
    reference += micros_per_value(batch, [&] {
      evp.seal(k, nonce.data(), aad, plain, out.data());
      benchmark::DoNotOptimize(out.data());
    });
    with_draw += micros_per_value(batch, [&] {
      auto fresh = crypto::random_array<crypto::kGcmNonceBytes>();
      evp.seal(k, fresh.data(), aad, plain, out.data());
      benchmark::DoNotOptimize(out.data());
    });
  }
  report(state, ours, reference, with_draw - reference);
  count_bytes(state, plain.size() * batch);
}
BENCHMARK(BM_AeadSealVsEvp)->Arg(1)->Arg(48)->Arg(1024)->Unit(benchmark::kMicrosecond)->Iterations(60);

void BM_AeadOpenVsEvp(benchmark::State& state) {
  Key32 k = random_key();
  const std::vector<std::uint8_t> plain = plaintext_of(state);
  const AeadContext ctx = purpose::owner_copy();
  const std::vector<std::uint8_t> aad = aead::associated_data(ctx);
  const Sealed sealed = aead::encrypt(k, plain, ctx);
  std::vector<std::uint8_t> out(plain.size());
  EvpGcm evp;
  const std::size_t batch = batch_of(state);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += micros_per_value(batch, [&] {
      auto p = aead::decrypt(k, sealed, ctx);
      benchmark::DoNotOptimize(p);
    });
    reference += micros_per_value(batch, [&] {
      bool ok = evp.open(k, sealed.nonce.data(), aad, sealed.ciphertext, out.data());
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(out.data());
    });
  }
  report(state, ours, reference, std::nullopt);
  count_bytes(state, plain.size() * batch);
}
BENCHMARK(BM_AeadOpenVsEvp)->Arg(1)->Arg(48)->Arg(1024)->Unit(benchmark::kMicrosecond)->Iterations(60);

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

// A vault of 10,000 secrets of ordinary size, two extra fields each.
ExportContents vault_of(std::size_t n) {
  ExportContents c;
  c.exported_at = *rfc3339::parse("2024-05-01T12:00:00Z");
  c.secrets.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ExportedSecret& s = c.secrets[i];
    s.name = SecretString("Account " + std::to_string(i));
    if (i % 3) s.project = SecretString("Project " + std::to_string(i % 17));
    s.username = "someone@example.com";
    s.password = "Xq7!vR2#pL9$wT4%";
    s.url = "https://login.example.com/account";
    s.notes = "Recovery codes are in the safe; rotate every spring.";
    for (int f = 0; f < 2; ++f) {
      ExportedField field;
      field.label = f ? "PIN" : "Security question";
      field.value = f ? "4821" : "The name of the first pet";
      field.secret = f == 1;
      s.fields.push_back(field);
    }
  }
  return c;
}

void BM_ExportSeal10k(benchmark::State& state) {
  const ExportContents c = vault_of(10000);
  for (auto _ : state) {
    auto text = export_file::seal("export passphrase", c);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ExportSeal10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportOpen10k(benchmark::State& state) {
  const std::string text = *export_file::seal("export passphrase", vault_of(10000));
  for (auto _ : state) {
    auto back = export_file::open("export passphrase", text);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ExportOpen10k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zorvic
