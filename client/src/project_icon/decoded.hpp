// The decoders' side of picture normalisation: a picture decoded in its own
// pixel format, and one decoder per accepted format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvic/client/project_icon/normalize.hpp"

namespace zorvic::client::project_icon::detail {

// A refusal from inside a decoder, carried to normalize.
struct Refusal {
  IconError code;
};

// Pixels as the decoder produced them: `channels` samples a pixel (1 grey,
// 2 grey and alpha, 3 RGB, 4 RGBA) of `sample_bytes` bytes each (1, or 2 in
// host order), rows packed.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The picture's own size, before any reduction made while decoding.
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  std::uint32_t channels = 0;
  std::uint32_t sample_bytes = 1;
  int orientation = 1;  // EXIF, 1 to 8
  std::vector<std::uint8_t> pixels;
};

// What a decoder is allowed: the short side it may reduce the picture to while
// decoding, or 0 for the full size. A JPEG decodes at 1/2, 1/4 or 1/8 when the
// result keeps this short side; a PNG that is not interlaced is reduced by area
// averaging row by row to exactly this short side.
struct DecodeHints {
  std::uint32_t keep_short_side = 0;
};

// Each throws Refusal. The header is read and the decoded size checked against
// kMaxDecodedBytes before any pixel is decoded.
Decoded decode_png(std::span<const std::uint8_t> in, DecodeHints hints);
Decoded decode_jpeg(std::span<const std::uint8_t> in, DecodeHints hints);
Decoded decode_gif(std::span<const std::uint8_t> in);
Decoded decode_webp(std::span<const std::uint8_t> in);

// Throws TooManyPixels when width x height x bytes per pixel is over the limit.
void check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// The EXIF orientation (1 to 8) of TIFF-structured EXIF data, with or without
// the "Exif\0\0" prefix of a JPEG segment; 1 when the data has no orientation
// or an out-of-range one. Throws Unreadable when the structure cannot be read.
int exif_orientation(std::span<const std::uint8_t> exif);

// Encodes 8-bit RGBA as PNG: colour type 6, not interlaced, deflate level 9,
// adaptive row filters, no ancillary chunk. Throws Unreadable on failure.
std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t side);

}  // namespace zorvic::client::project_icon::detail
