// Project pictures in the one form the client uploads, caches and shows: a
// square PNG of 8-bit RGBA pixels, at most 128 pixels a side and 80 KiB, made
// from whatever picture file the person picked (PNG, JPEG, GIF or WebP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvic/result.hpp"

namespace zorvic::client::project_icon {

// Why a picture was refused; the numbers are the codes the page is told.
enum class IconError : std::uint8_t {
  Empty = 0,          // no bytes at all
  TooLarge = 1,       // over 20 MiB of input, or an encoded PNG over 80 KiB
  TooManyPixels = 2,  // a decoder limit, or over 200 MiB once decoded
  Unsupported = 3,    // not a PNG, JPEG, GIF or WebP, or a feature the decoder lacks
  Unreadable = 4,     // damaged or cut-off data, unreadable metadata, an empty picture
};

inline constexpr std::size_t kMaxInputBytes = 20971520;
inline constexpr std::uint32_t kMaxDecodeSide = 16384;
inline constexpr std::size_t kMaxDecodeAllocation = 536870912;
inline constexpr std::size_t kMaxDecodedBytes = 209715200;
inline constexpr std::uint32_t kPreshrinkSide = 512;  // a short side of 513 or more is reduced to this
inline constexpr std::uint32_t kOutputSide = 128;
inline constexpr std::size_t kMaxOutputBytes = 81920;

// The picture's PNG bytes in the stored form, or why not. Pure and CPU-bound:
// callers run it on the blocking pool. Feeding an answer back in gives the
// same bytes.
Result<std::vector<std::uint8_t>, IconError> normalize(std::span<const std::uint8_t> bytes);

// The sizes the steps take for a decoded picture of `width` x `height` with an
// EXIF orientation (1 to 8; 1 is upright): the reduced size (the short side
// brought to 512 when it is 513 or more), the upright size after the
// orientation, the centred square's corner and side, and the output side.
struct Plan {
  std::uint32_t reduced_width, reduced_height;
  std::uint32_t upright_width, upright_height;
  std::uint32_t crop_x, crop_y, side;
  std::uint32_t output_side;
};
Plan plan(std::uint32_t width, std::uint32_t height, int orientation);

}  // namespace zorvic::client::project_icon
