// How bytes cross between the page and the native side: as a plain array of
// numbers, six bytes to each, little-endian (2^48 is well inside the whole
// numbers a double holds exactly), with the count of bytes beside them.
// WebKit hands a message or a reply over value by value, and a typed array
// goes as an object with a member per byte: 100 KB of arguments took 8 s and
// a 1.5 MB listing a minute; packed, milliseconds. The page's half of the
// packing is desktop/channel/invoke.js.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvic::desktop {

inline constexpr std::size_t kBytesPerNumber = 6;

// How many numbers `bytes` bytes take.
constexpr std::size_t packed_count(std::size_t bytes) {
  return bytes / kBytesPerNumber + (bytes % kBytesPerNumber != 0);
}

// Packs `bytes` into `numbers`, which holds packed_count(bytes.size()) of them.
void pack_bytes(std::span<const std::uint8_t> bytes, std::span<double> numbers);

// Unpacks `numbers` into `bytes`; false, with `bytes` zeroed, unless there are
// packed_count(bytes.size()) numbers, each a whole number from 0 up to but not
// including 256 to the power of the bytes it stands for (six; the last, the
// bytes left over).
bool unpack_numbers(std::span<const double> numbers, std::span<std::uint8_t> bytes);

}  // namespace zorvic::desktop
