// The one EXIF fact pictures need: the orientation (tag 0x0112) of the first
// image directory. Every offset is checked against the data before it is read.
#include <cstring>

#include "decoded.hpp"

namespace zorvic::client::project_icon::detail {

// Reads the byte-order mark, follows the header's offset to the first directory and walks its
// 12-byte entries until the orientation tag turns up. The two reading lambdas carry the byte order
// and the bounds check, so a directory that claims more entries than the data holds ends in a
// refusal.
int exif_orientation(std::span<const std::uint8_t> exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  auto unreadable = [] { return Refusal{IconError::Unreadable}; };
  if (exif.size() < 8) throw unreadable();
  bool little;
  if (exif[0] == 'I' && exif[1] == 'I') {
    little = true;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    little = false;
  } else {
    throw unreadable();
  }
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    if (at + 2 > exif.size()) throw unreadable();
    return little ? exif[at] | (exif[at + 1] << 8) : (exif[at] << 8) | exif[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    if (at + 4 > exif.size()) throw unreadable();
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) throw unreadable();
  const std::size_t directory = u32(4);
  const std::uint32_t entries = u16(directory);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + std::size_t(i) * 12;
    if (u16(entry) != 0x0112) continue;
    constexpr std::uint32_t kShort = 3;
    if (u16(entry + 2) != kShort || u32(entry + 4) != 1) throw unreadable();
    // A SHORT fills the first two bytes of the four-byte value field in either byte order.
    // Big-endian 00 06 00 00 gives 6 here, where a 32-bit read would give 393216.
    const std::uint32_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace zorvic::client::project_icon::detail
