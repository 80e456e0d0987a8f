// Our Argon2id fill against libargon2: the same tag for the RFC 9106 vector, a
// table of drawn inputs, the system's own parameters, and the same refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "argon2_engine.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic::crypto {
namespace {

using argon2_engine::Engine;

std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

struct Outcome {
  bool ok;
  std::array<std::uint8_t, 32> tag;
};

Outcome run(Engine e, const Argon2Params& p, const argon2_engine::Inputs& in) {
  Outcome r{};
  r.ok = argon2_engine::derive(p, in, std::span<std::uint8_t, 32>(r.tag), e);
  return r;
}

class Argon2Engines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!argon2_engine::avx2_available()) GTEST_SKIP() << "this CPU has no AVX2: only the library runs here";
  }
};

TEST_F(Argon2Engines, Rfc9106VectorFromBoth) {
  std::vector<std::uint8_t> pwd(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  const argon2_engine::Inputs in{pwd, salt, secret, ad};
  for (Engine e : {Engine::avx2, Engine::library}) {
    Outcome r = run(e, {32, 3, 4}, in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(hex(r.tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  }
}

// Drawn shapes cover one and several lanes, memory that is not a multiple of
// four lanes' sync points (rounded down), the minimum memory, one to four
// passes (data-dependent addressing from the second), address blocks beyond
// the first 128 indexes, and empty or long password, secret and data.
TEST_F(Argon2Engines, DrawnInputsMatchTheLibrary) {
  std::mt19937_64 rng(20261216);
  auto bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  };
  struct Shape {
    std::uint32_t m, t, p;
  };
  const Shape shapes[] = {{8, 1, 1},   {9, 2, 1},   {16, 1, 2},   {37, 3, 1},   {64, 2, 4},   {100, 1, 3},
                          {257, 2, 1}, {512, 4, 1}, {1000, 2, 5}, {1031, 1, 2}, {2048, 3, 1}, {4099, 2, 3}};
  for (const Shape& s : shapes) {
    for (int draw = 0; draw < 3; ++draw) {
      auto pwd = bytes(rng() % 80);
      auto salt = bytes(8 + rng() % 60);
      auto secret = bytes(draw == 0 ? 0 : rng() % 40);
      auto ad = bytes(draw == 1 ? 0 : rng() % 40);
      const argon2_engine::Inputs in{pwd, salt, secret, ad};
      const Argon2Params p{s.m, s.t, s.p};
      Outcome ours = run(Engine::avx2, p, in), lib = run(Engine::library, p, in);
      ASSERT_TRUE(ours.ok && lib.ok) << s.m << "/" << s.t << "/" << s.p;
      EXPECT_EQ(hex(ours.tag), hex(lib.tag)) << "m=" << s.m << " t=" << s.t << " p=" << s.p << " draw " << draw;
    }
  }
}

TEST_F(Argon2Engines, TheSystemsParametersMatchTheLibrary) {
  std::vector<std::uint8_t> pwd{'h', 'u', 'n', 't', 'e', 'r', '2'};
  auto salt = random_array<32>();
  const argon2_engine::Inputs in{pwd, salt, {}, {}};
  Outcome ours = run(Engine::avx2, kArgon2Params, in), lib = run(Engine::library, kArgon2Params, in);
  ASSERT_TRUE(ours.ok && lib.ok);
  EXPECT_EQ(hex(ours.tag), hex(lib.tag));
}

TEST_F(Argon2Engines, RefuseWhatTheLibraryRefuses) {
  std::vector<std::uint8_t> pwd(4, 1), salt(16, 2), short_salt(7, 2);
  struct Case {
    const char* what;
    Argon2Params p;
    bool short_salt;
  };
  const Case cases[] = {{"salt under 8 bytes", {32, 1, 1}, true},
                        {"no pass", {32, 0, 1}, false},
                        {"no lane", {32, 1, 0}, false},
                        {"less than 8 KiB per lane", {31, 1, 4}, false},
                        {"smallest accepted", {8, 1, 1}, false}};
  for (const Case& c : cases) {
    const argon2_engine::Inputs in{pwd, c.short_salt ? std::span<const std::uint8_t>(short_salt) : salt, {}, {}};
    EXPECT_EQ(run(Engine::avx2, c.p, in).ok, run(Engine::library, c.p, in).ok) << c.what;
  }
}

TEST(Argon2WorkArea, IsAlignedForHugePagesAndWritable) {
  argon2_engine::WorkArea area(std::size_t(3) << 20 | 123);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(area.data()) % (std::size_t(2) << 20), 0u);
  area.data()[0] = 1;
  area.data()[area.size() - 1] = 2;
  EXPECT_EQ(area.data()[area.size() - 1], 2);
}

}  // namespace
}  // namespace zorvic::crypto

namespace zorvic::crypto {
namespace {

// Looks for `needle` in the dead stack below the caller's frame, where the
// derivation's frames were. Reads memory no live object owns, through a
// volatile pointer, on purpose.
__attribute__((noinline)) bool dead_stack_holds(std::span<const std::uint8_t, 32> needle) {
  const volatile std::uint8_t* top = static_cast<const volatile std::uint8_t*>(__builtin_frame_address(0));
  constexpr std::size_t span = 24 * 1024;
  const volatile std::uint8_t* bottom = top - span;
  for (std::size_t i = 0; i + 8 <= span - 512; ++i) {
    for (std::size_t piece = 0; piece < 32; piece += 8) {
      bool match = true;
      for (std::size_t k = 0; k < 8 && match; ++k) match = bottom[i + k] == needle[piece + k];
      if (match) return true;
    }
  }
  return false;
}

TEST(Argon2Stack, NoEngineLeavesTheTagBehind) {
  std::vector<std::uint8_t> pwd(12, 'p'), salt(32, 's');
  const argon2_engine::Inputs in{pwd, salt, {}, {}};
  for (Engine e : {Engine::library, Engine::avx2}) {
    std::array<std::uint8_t, 32> tag{};
    ASSERT_TRUE(argon2_engine::derive({256, 2, 1}, in, std::span<std::uint8_t, 32>(tag), e));
    EXPECT_FALSE(dead_stack_holds(tag)) << (e == Engine::library ? "library" : "avx2");
  }
}

}  // namespace
}  // namespace zorvic::crypto
