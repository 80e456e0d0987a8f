/*
 * Checks the packing of bytes into doubles, six to a number, and the way back. One test fixes the
 * exact layout, one sends many sizes there and back, and the last gives the unpacker numbers of
 * which some do not fit the byte count asked for. The caller sizes the output on both sides, so
 * `pack` takes its length from `packed_count` first.
 */
#include "zorvic/desktop/packed_bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace zorvic::desktop;

namespace {

std::vector<double> pack(const std::vector<std::uint8_t>& bytes) {
  // No packed number is negative, so a slot that `pack_bytes` failed to write would show up as -1.
  std::vector<double> numbers(packed_count(bytes.size()), -1);
  pack_bytes(bytes, numbers);
  return numbers;
}

}  // namespace

TEST(PackedBytes, SixBytesToANumberLittleEndian) {
  EXPECT_EQ(pack({}), std::vector<double>{});
  EXPECT_EQ(pack({1, 2, 3, 4, 5, 6, 7}), (std::vector<double>{0x060504030201, 7}));
  EXPECT_EQ(pack({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), std::vector<double>{std::ldexp(1.0, 48) - 1});
  // The sixth byte has weight 2^40, so 0x80 there gives 2^47; the eighth is the second byte of the
  // next number, worth 1 * 256.
  EXPECT_EQ(pack({0, 0, 0, 0, 0, 0x80, 0, 1}), (std::vector<double>{std::ldexp(1.0, 47), 256}));
}

TEST(PackedBytes, EverySizeAndEveryByteValueComeBackAsTheyWent) {
  // Sizes on and around the multiples of six, and every byte value in every
  // place of a number (the last one's places included).
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 18, 19, 35, 36, 37, 256 * 6 + 5}) {
    for (int value = 0; value < 256; ++value) {
      std::vector<std::uint8_t> bytes(size);
      // Each place starts at its own offset and moves through all 256 values as `value` runs.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((value + i * 37) % 256);
      const std::vector<double> numbers = pack(bytes);
      // The division rounds up: 12 bytes take two numbers, 13 take three.
      ASSERT_EQ(numbers.size(), (size + 5) / 6) << size;
      std::vector<std::uint8_t> back(size, 0xaa);
      ASSERT_TRUE(unpack_numbers(numbers, back)) << size << " " << value;
      ASSERT_EQ(back, bytes) << size << " " << value;
    }
  }
}

TEST(PackedBytes, RefusesNumbersThatAreNotWholeBytesWorth) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> numbers;
    std::size_t size;
    bool ok;
  } cases[] = {
      {"the largest six bytes", {std::ldexp(1.0, 48) - 1}, 6, true},
      {"more than six bytes", {std::ldexp(1.0, 48)}, 6, false},
      {"the largest last byte", {0, 255}, 7, true},
      {"more than the last byte", {0, 256}, 7, false},
      {"more than the last two bytes", {0, 65536}, 8, false},
      {"more than the last five bytes", {1, std::ldexp(1.0, 40)}, 11, false},
      {"a fraction", {1.5}, 1, false},
      {"below zero", {-1}, 3, false},
      {"not a number", {nan}, 2, false},
      {"infinity", {inf}, 6, false},
      {"one number short", {1}, 7, false},
      {"one number too many", {1, 2}, 6, false},
      {"numbers for no bytes", {0}, 0, false},
  };
  for (const auto& c : cases) {
    // Filled with a non-zero byte so that the clearing on refusal can be seen.
    std::vector<std::uint8_t> bytes(c.size, 0xaa);
    EXPECT_EQ(unpack_numbers(c.numbers, bytes), c.ok) << c.what;
    // Nothing of a refused message is left behind.
    if (!c.ok) { EXPECT_EQ(bytes, std::vector<std::uint8_t>(c.size, 0)) << c.what; }
  }
}
