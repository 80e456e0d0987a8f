/*
 * Carries bytes as whole numbers held in doubles, kBytesPerNumber to each, and turns them back.
 */
#include "zorvic/desktop/packed_bytes.hpp"

#include <algorithm>
#include <cmath>

#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// The caller must supply at least packed_count(bytes.size()) numbers; the size is not checked
// here.
void pack_bytes(std::span<const std::uint8_t> bytes, std::span<double> numbers) {
  for (std::size_t k = 0, i = 0; i < bytes.size(); ++k, i += kBytesPerNumber) {
    std::uint64_t v = 0;
    // Goes from the last byte of the group down to the first, so the first ends up lowest: bytes 1
    // and 2 give 2 * 256 + 1 = 513.
    for (std::size_t j = std::min(i + kBytesPerNumber, bytes.size()); j-- > i;) v = v << 8 | bytes[j];
    numbers[k] = static_cast<double>(v);
  }
}

bool unpack_numbers(std::span<const double> numbers, std::span<std::uint8_t> bytes) {
  bool ok = numbers.size() == packed_count(bytes.size());
  for (std::size_t k = 0, i = 0; ok && i < bytes.size(); ++k) {
    const double v = numbers[k];
    // The last group may be shorter, which lowers its limit: a single remaining byte allows only
    // values below 256.
    const std::size_t end = std::min(i + kBytesPerNumber, bytes.size());
    // A number worth more than its bytes would put bits nowhere: refused,
    // never cut down to fit.
    ok = v >= 0 && v < std::ldexp(1.0, static_cast<int>(8 * (end - i))) && std::floor(v) == v;
    for (auto whole = ok ? static_cast<std::uint64_t>(v) : 0; ok && i < end; ++i, whole >>= 8)
      bytes[i] = static_cast<std::uint8_t>(whole & 0xff);
  }
  // Groups before the bad number were already written, so a refusal clears the whole output.
  if (!ok) wipe(bytes.data(), bytes.size());
  return ok;
}

}  // namespace zorvic::desktop
