/*
 * Checks password generation for its length limits and alphabets, then the random index function
 * on its own for range and evenness. Neither function takes a seed, so the tests assert bounds and
 * statistics instead of fixed outputs.
 */
#include "zorvic/crypto/password.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zorvic::password {
namespace {

TEST(PasswordGenerate, RefusesLengthsOutsideEightTo128) {
  // The values sit just outside each limit, plus zero and the largest 64-bit value.
  for (std::uint64_t bad : {std::uint64_t(0), std::uint64_t(7), std::uint64_t(129), ~std::uint64_t(0)}) {
    auto r = generate(bad, true);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid input: length must be between 8 and 128");
  }
  for (std::uint64_t good : {std::uint64_t(8), std::uint64_t(20), std::uint64_t(128)}) {
    auto r = generate(good, false);
    ASSERT_TRUE(r) << good;
    EXPECT_EQ(r->size(), good);
  }
}

TEST(PasswordGenerate, DrawsOnlyFromTheAlphabetAndReachesAllOfIt) {
  const std::string letters(kLettersAndDigits);
  const std::string all = letters + std::string(kSymbols);
  ASSERT_EQ(letters.size(), 62u);
  ASSERT_EQ(all.size(), 85u);
  for (bool symbols : {false, true}) {
    const std::string& alphabet = symbols ? all : letters;
    std::map<char, int> seen;
    for (int i = 0; i < 40; ++i) {
      auto r = generate(128, symbols);
      ASSERT_TRUE(r);
      for (char c : r->view()) {
        ASSERT_NE(alphabet.find(c), std::string::npos) << c;
        ++seen[c];
      }
    }
    // 5120 draws: a character of the alphabet that never shows means a fault.
    EXPECT_EQ(seen.size(), alphabet.size());
  }
}

TEST(UniformIndex, StaysBelowNAndIsFlat) {
  for (std::uint32_t n : {1u, 2u, 3u, 62u, 85u, 0x80000001u, 0xffffffffu}) {
    // For n = 1 the only index allowed is 0.
    for (int i = 0; i < 200; ++i) ASSERT_LT(uniform_index(n), n) << n;
  }
  // Chi-square over 85 buckets (84 degrees of freedom: mean 84, deviation 13).
  constexpr int n = 85, draws = 85000;
  // 85000 draws over 85 buckets expect 1000 in each, the constant in the sum below. The limit of
  // 160 lies almost six deviations above the mean, (160 - 84) / 13, so chance alone should hardly
  // ever reach it.
  std::vector<int> count(n);
  for (int i = 0; i < draws; ++i) ++count[uniform_index(n)];
  double chi = 0;
  for (int c : count) chi += (c - 1000.0) * (c - 1000.0) / 1000.0;
  EXPECT_LT(chi, 160.0);
}

}  // namespace
}  // namespace zorvic::password
