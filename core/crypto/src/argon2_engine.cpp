// Argon2id (RFC 9106, version 0x13). On CPUs with AVX2 the whole computation
// is ours: BLAKE2b (RFC 7693) for H0 and the variable-length hash H', and the
// compression function G with the BlaMka permutation over 256-bit registers.
// Elsewhere libargon2 computes it, with its memory from the same work area.
#include "argon2_engine.hpp"

#include <argon2.h>
#include <immintrin.h>
#include <openssl/crypto.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace zorvic::crypto::argon2_engine {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kBlockBytes = 1024;
constexpr std::size_t kBlockWords = kBlockBytes / 8;
constexpr std::uint32_t kSyncPoints = 4;
constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::uint32_t kTagBytes = 32;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// An anonymous mapping of round_up(bytes, 4 KiB) bytes that starts on a 2 MiB
// boundary: map 2 MiB more than needed and give back what lies outside.
std::uint8_t* map_area(std::size_t bytes) {
  const std::size_t len = round_up(bytes, kPage);
  void* p = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = round_up(base, kHugePage);
  if (aligned > base) munmap(p, aligned - base);
  const std::uintptr_t end = base + len + kHugePage;
  if (end > aligned + len) munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  auto* area = reinterpret_cast<std::uint8_t*>(aligned);
  // Both are advice: without huge pages the area works as well, only slower;
  // a kernel without MADV_DONTDUMP still gets RLIMIT_CORE 0 from start-up.
  (void)madvise(area, len, MADV_HUGEPAGE);
  (void)madvise(area, len, MADV_DONTDUMP);
  return area;
}

void unmap_area(std::uint8_t* area, std::size_t bytes) { munmap(area, round_up(bytes, kPage)); }

// libargon2's allocation callbacks carry no context, but they are given the
// size on release, which is all unmap_area needs. The library wipes its
// memory itself before releasing it.
int library_allocate(std::uint8_t** memory, std::size_t bytes) {
  *memory = map_area(bytes);
  return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}
void library_free(std::uint8_t* memory, std::size_t bytes) { unmap_area(memory, bytes); }

// Overwrites the stack below the caller's frame, where the library's frames
// (its BLAKE2b states and the blocks of its compression function) were.
__attribute__((noinline)) void scrub_stack() {
  volatile std::uint8_t region[32 * 1024];
  OPENSSL_cleanse(const_cast<std::uint8_t*>(region), sizeof region);
  __asm__ __volatile__("" : : "r"(region) : "memory");
}

bool library_derive(const Argon2Params& p, const Inputs& in, std::span<std::uint8_t, 32> out) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = kTagBytes;
  ctx.pwd = const_cast<std::uint8_t*>(in.password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(in.password.size());
  ctx.salt = const_cast<std::uint8_t*>(in.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(in.salt.size());
  ctx.secret = const_cast<std::uint8_t*>(in.secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(in.secret.size());
  ctx.ad = const_cast<std::uint8_t*>(in.associated.data());
  ctx.adlen = static_cast<std::uint32_t>(in.associated.size());
  ctx.t_cost = p.passes;
  ctx.m_cost = p.memory_kib;
  ctx.lanes = p.lanes;
  ctx.threads = p.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = library_allocate;
  ctx.free_cbk = library_free;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  scrub_stack();
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  return rc == ARGON2_OK;
}

// ---- BLAKE2b ---------------------------------------------------------------

constexpr std::array<std::uint64_t, 8> kBlakeIv = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                                   0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

inline std::uint64_t rotr64(std::uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);  // the format is little-endian, as is every CPU with AVX2
  return v;
}

class Blake2b {
 public:
  explicit Blake2b(std::size_t outlen) : outlen_(outlen) {
    h_ = kBlakeIv;
    h_[0] ^= 0x01010000ULL ^ outlen;
  }
  ~Blake2b() { OPENSSL_cleanse(this, sizeof *this); }
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;

  void update(const std::uint8_t* in, std::size_t n) {
    while (n > 0) {
      // The last block is compressed only at the end, with the final flag.
      if (buffered_ == sizeof buf_) {
        counter_ += sizeof buf_;
        compress(buf_, false);
        buffered_ = 0;
      }
      const std::size_t take = std::min(n, sizeof buf_ - buffered_);
      std::memcpy(buf_ + buffered_, in, take);
      buffered_ += take;
      in += take;
      n -= take;
    }
  }
  void update_le32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    update(b, 4);
  }
  void final(std::uint8_t* out) {
    counter_ += buffered_;
    std::memset(buf_ + buffered_, 0, sizeof buf_ - buffered_);
    compress(buf_, true);
    std::uint8_t full[64];
    std::memcpy(full, h_.data(), 64);
    std::memcpy(out, full, outlen_);
    OPENSSL_cleanse(full, sizeof full);
  }

 private:
  void compress(const std::uint8_t* block, bool last) {
    std::uint64_t m[16], v[16];
    for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = kBlakeIv[i];
    }
    v[12] ^= counter_;  // messages here are far below 2^64 bytes
    if (last) v[14] = ~v[14];
    auto g = [&](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
      v[a] = v[a] + v[b] + x;
      v[d] = rotr64(v[d] ^ v[a], 32);
      v[c] = v[c] + v[d];
      v[b] = rotr64(v[b] ^ v[c], 24);
      v[a] = v[a] + v[b] + y;
      v[d] = rotr64(v[d] ^ v[a], 16);
      v[c] = v[c] + v[d];
      v[b] = rotr64(v[b] ^ v[c], 63);
    };
    for (const auto& s : kSigma) {
      g(0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    OPENSSL_cleanse(m, sizeof m);
    OPENSSL_cleanse(v, sizeof v);
  }

  std::array<std::uint64_t, 8> h_{};
  std::uint8_t buf_[128] = {};
  std::size_t buffered_ = 0;
  std::uint64_t counter_ = 0;
  std::size_t outlen_;
};

// H'^T: the variable-length hash of RFC 9106 section 3.3, over the pieces of
// its input in order.
void hash_prime(std::uint8_t* out, std::uint32_t t, std::initializer_list<std::span<const std::uint8_t>> input) {
  if (t <= 64) {
    Blake2b h(t);
    h.update_le32(t);
    for (auto piece : input) h.update(piece.data(), piece.size());
    h.final(out);
    return;
  }
  std::uint8_t v[64];
  {
    Blake2b h(64);
    h.update_le32(t);
    for (auto piece : input) h.update(piece.data(), piece.size());
    h.final(v);
  }
  const std::uint32_t r = (t + 31) / 32 - 2;
  std::memcpy(out, v, 32);
  for (std::uint32_t i = 2; i <= r; ++i) {
    Blake2b h(64);
    h.update(v, 64);
    h.final(v);
    std::memcpy(out + 32 * (i - 1), v, 32);
  }
  Blake2b h(t - 32 * r);
  h.update(v, 64);
  h.final(out + 32 * r);
  OPENSSL_cleanse(v, sizeof v);
}

// ---- The compression function G over AVX2 ----------------------------------

#define ZORVIC_AVX2 __attribute__((target("avx2")))

struct alignas(64) Block {
  std::uint64_t v[kBlockWords];
};

ZORVIC_AVX2 inline __m256i blamka(__m256i x, __m256i y) {
  const __m256i m = _mm256_mul_epu32(x, y);  // the low 32 bits of each word, multiplied
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(m, m));
}

ZORVIC_AVX2 inline __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
ZORVIC_AVX2 inline __m256i rotr24(__m256i x) {
  const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2, 11,
                                     12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, m);
}
ZORVIC_AVX2 inline __m256i rotr16(__m256i x) {
  const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1, 10,
                                     11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, m);
}
ZORVIC_AVX2 inline __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// The quarter-round GB of RFC 9106 section 3.6 on four words at once: lane k
// of a, b, c, d holds one (a, b, c, d) quadruple.
ZORVIC_AVX2 inline void gb(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = blamka(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = blamka(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = blamka(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = blamka(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// The permutation P over sixteen words v0..v15 held as a = v0..v3, b = v4..v7,
// c = v8..v11, d = v12..v15: the column step, then the diagonal step with
// b, c and d turned so that the diagonals line up in the lanes.
ZORVIC_AVX2 inline void permute(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// next = G(prev, ref), or G(prev, ref) XOR next when `accumulate` (passes
// after the first). G(X, Y) = P_columns(P_rows(X ^ Y)) ^ X ^ Y, the block seen
// as 8x8 registers of two words. `next` may be `ref`.
ZORVIC_AVX2 void fill_block(const Block& prev, const Block& ref, Block& next, bool accumulate) {
  __m256i r[32], t[32];
  for (int k = 0; k < 32; ++k) {
    r[k] = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(prev.v) + k),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(ref.v) + k));
    t[k] = accumulate ? _mm256_xor_si256(r[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(next.v) + k)) : r[k];
  }
  // Rows: row i is words 16i..16i+15, four registers in a row.
  for (int i = 0; i < 8; ++i) permute(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
  // Columns: column j is words 2j, 2j+1, 2j+16, 2j+17, ..., 2j+112, 2j+113.
  // Register m holds the first two words of columns 2m and 2m+1; two columns
  // are taken apart, permuted and put back together at once.
  for (int m = 0; m < 4; ++m) {
    __m256i lo[4], hi[4];
    for (int q = 0; q < 4; ++q) {
      const __m256i x0 = r[m + 8 * q], x1 = r[m + 8 * q + 4];
      lo[q] = _mm256_permute2x128_si256(x0, x1, 0x20);
      hi[q] = _mm256_permute2x128_si256(x0, x1, 0x31);
    }
    permute(lo[0], lo[1], lo[2], lo[3]);
    permute(hi[0], hi[1], hi[2], hi[3]);
    for (int q = 0; q < 4; ++q) {
      r[m + 8 * q] = _mm256_permute2x128_si256(lo[q], hi[q], 0x20);
      r[m + 8 * q + 4] = _mm256_permute2x128_si256(lo[q], hi[q], 0x31);
    }
  }
  for (int k = 0; k < 32; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(next.v) + k, _mm256_xor_si256(r[k], t[k]));
}

ZORVIC_AVX2 void clear_vector_registers() { _mm256_zeroall(); }

// ---- The memory fill ---------------------------------------------------------

struct Shape {
  std::uint32_t passes;
  std::uint32_t lanes;
  std::uint32_t blocks;  // m' = 4 * lanes * floor(m / (4 * lanes))
  std::uint32_t lane_length;
  std::uint32_t segment_length;
};

std::uint64_t reference_index(const Shape& s, std::uint32_t pass, std::uint32_t slice, std::uint32_t index,
                              std::uint64_t pseudo_rand, bool same_lane) {
  // Every term fits in 32 bits and the sum is positive: 32-bit arithmetic
  // wraps exactly as the definition's subtraction of one does.
  std::uint32_t area;
  if (pass == 0) {
    if (slice == 0) {
      area = index - 1;
    } else if (same_lane) {
      area = slice * s.segment_length + index - 1;
    } else {
      area = slice * s.segment_length - (index == 0 ? 1 : 0);
    }
  } else if (same_lane) {
    area = s.lane_length - s.segment_length + index - 1;
  } else {
    area = s.lane_length - s.segment_length - (index == 0 ? 1 : 0);
  }
  std::uint64_t x = pseudo_rand & 0xFFFFFFFFULL;
  x = (x * x) >> 32;
  const std::uint64_t relative = std::uint64_t(area) - 1 - ((std::uint64_t(area) * x) >> 32);
  const std::uint64_t start = (pass == 0 || slice == kSyncPoints - 1) ? 0 : std::uint64_t(slice + 1) * s.segment_length;
  return (start + relative) % s.lane_length;
}

void fill_segment(Block* mem, const Shape& s, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice, Block& input,
                  Block& address) {
  static const Block zero{};
  const bool independent = pass == 0 && slice < 2;
  if (independent) {
    std::memset(&input, 0, sizeof input);
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = s.blocks;
    input.v[4] = s.passes;
    input.v[5] = kTypeId;
  }
  auto next_addresses = [&] {
    ++input.v[6];
    fill_block(zero, input, address, false);
    fill_block(zero, address, address, false);
  };
  std::uint32_t first = 0;
  if (pass == 0 && slice == 0) {
    first = 2;
    if (independent) next_addresses();
  }
  std::uint64_t current = std::uint64_t(lane) * s.lane_length + std::uint64_t(slice) * s.segment_length + first;
  std::uint64_t previous = current % s.lane_length == 0 ? current + s.lane_length - 1 : current - 1;
  for (std::uint32_t i = first; i < s.segment_length; ++i, ++current, ++previous) {
    if (current % s.lane_length == 1) previous = current - 1;
    std::uint64_t pseudo_rand;
    if (independent) {
      if (i % kBlockWords == 0) next_addresses();
      pseudo_rand = address.v[i % kBlockWords];
    } else {
      pseudo_rand = mem[previous].v[0];
    }
    std::uint64_t ref_lane = (pseudo_rand >> 32) % s.lanes;
    if (pass == 0 && slice == 0) ref_lane = lane;
    const std::uint64_t ref =
        ref_lane * s.lane_length + reference_index(s, pass, slice, i, pseudo_rand, ref_lane == lane);
    fill_block(mem[previous], mem[ref], mem[current], pass != 0);
  }
}

void own_derive(const Argon2Params& p, const Inputs& in, std::span<std::uint8_t, 32> out) {
  Shape s{};
  s.passes = p.passes;
  s.lanes = p.lanes;
  s.blocks = std::max(p.memory_kib, 2 * kSyncPoints * p.lanes) / (kSyncPoints * p.lanes) * (kSyncPoints * p.lanes);
  s.lane_length = s.blocks / p.lanes;
  s.segment_length = s.lane_length / kSyncPoints;

  std::uint8_t h0[72];
  {
    Blake2b h(64);
    for (std::uint32_t v : {p.lanes, kTagBytes, p.memory_kib, p.passes, kVersion, kTypeId}) h.update_le32(v);
    for (auto piece : {in.password, in.salt, in.secret, in.associated}) {
      h.update_le32(static_cast<std::uint32_t>(piece.size()));
      h.update(piece.data(), piece.size());
    }
    h.final(h0);
  }

  WorkArea area(std::size_t(s.blocks) * kBlockBytes);
  auto* mem = reinterpret_cast<Block*>(area.data());
  for (std::uint32_t lane = 0; lane < s.lanes; ++lane) {
    for (std::uint32_t j = 0; j < 2; ++j) {
      for (int b = 0; b < 4; ++b) h0[64 + b] = std::uint8_t(j >> (8 * b));
      for (int b = 0; b < 4; ++b) h0[68 + b] = std::uint8_t(lane >> (8 * b));
      hash_prime(reinterpret_cast<std::uint8_t*>(mem[std::size_t(lane) * s.lane_length + j].v), kBlockBytes,
                 {std::span<const std::uint8_t>(h0, sizeof h0)});
    }
  }
  OPENSSL_cleanse(h0, sizeof h0);

  {
    Block input{}, address{};
    for (std::uint32_t pass = 0; pass < s.passes; ++pass)
      for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice)
        for (std::uint32_t lane = 0; lane < s.lanes; ++lane) fill_segment(mem, s, pass, lane, slice, input, address);
    OPENSSL_cleanse(&input, sizeof input);
    OPENSSL_cleanse(&address, sizeof address);
  }

  Block last = mem[s.lane_length - 1];
  for (std::uint32_t lane = 1; lane < s.lanes; ++lane) {
    const Block& b = mem[std::size_t(lane) * s.lane_length + s.lane_length - 1];
    for (std::size_t w = 0; w < kBlockWords; ++w) last.v[w] ^= b.v[w];
  }
  hash_prime(out.data(), kTagBytes,
             {std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(last.v), kBlockBytes)});
  OPENSSL_cleanse(&last, sizeof last);
}

// The inputs libargon2 refuses, refused alike here.
bool acceptable(const Argon2Params& p, const Inputs& in) {
  return in.salt.size() >= ARGON2_MIN_SALT_LENGTH && p.passes >= ARGON2_MIN_TIME && p.lanes >= ARGON2_MIN_LANES &&
         p.lanes <= ARGON2_MAX_LANES && p.memory_kib >= 2 * kSyncPoints * p.lanes;
}

}  // namespace

WorkArea::WorkArea(std::size_t bytes) : data_(map_area(bytes)), size_(bytes) {
  if (!data_) throw std::bad_alloc();
}

WorkArea::~WorkArea() {
  OPENSSL_cleanse(data_, size_);
  unmap_area(data_, size_);
}

bool avx2_available() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool derive(const Argon2Params& params, const Inputs& in, std::span<std::uint8_t, 32> out, Engine engine) {
  if (engine == Engine::library || !avx2_available()) return library_derive(params, in, out);
  if (!acceptable(params, in)) return false;
  own_derive(params, in, out);
  clear_vector_registers();
  scrub_stack();
  return true;
}

}  // namespace zorvic::crypto::argon2_engine
