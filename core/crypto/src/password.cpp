/*
 * Generates passwords by drawing each character independently and evenly from the alphabet, so no
 * kind of character is guaranteed to appear.
 */
#include "zorvic/crypto/password.hpp"

#include <bit>
#include <string>

#include "zorvic/crypto/primitives.hpp"

namespace zorvic::password {

// Gives an index below n, the high word of x * n. n must not be 0, as the shift would then be 32.
// For n = 62 the shift is 26, and 62 * 2^26 of the 2^32 draws are accepted; the other 1 in 32 are
// drawn again.
std::uint32_t uniform_index(std::uint32_t n) {
  // Accepting the low word up to n * 2^k - 1 leaves exactly 2^k draws for every
  // index, so the result is uniform.
  const std::uint32_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    auto b = crypto::random_array<4>();
    std::uint32_t x =
        std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    std::uint64_t p = std::uint64_t(x) * n;
    if (static_cast<std::uint32_t>(p) <= zone) return static_cast<std::uint32_t>(p >> 32);
  }
}

Result<SecretString, CryptoError> generate(std::uint64_t length, bool symbols) {
  if (length < kMinLength || length > kMaxLength) {
    return Err(CryptoError::invalid_input("length must be between " + std::to_string(kMinLength) + " and " +
                                          std::to_string(kMaxLength)));
  }
  std::string alphabet(kLettersAndDigits);
  if (symbols) alphabet += kSymbols;
  SecretString out;
  out.reserve(length);
  for (std::uint64_t i = 0; i < length; ++i) {
    out.push_back(alphabet[uniform_index(static_cast<std::uint32_t>(alphabet.size()))]);
  }
  return out;
}

}  // namespace zorvic::password
