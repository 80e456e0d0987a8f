// Pictures made by the tests: PNG, JPEG (with an EXIF orientation), GIF
// (animated) and WebP, encoded with the same libraries the client decodes with.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zorvic::client::project_icon::fixtures {

struct Px {
  std::uint8_t r, g, b, a;
};
using PixelFn = std::function<Px(std::uint32_t x, std::uint32_t y)>;

// colour_type is libpng's (0 grey, 2 RGB, 4 grey+alpha, 6 RGBA); bit_depth 8 or 16.
std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, const PixelFn& f, int colour_type = 6,
                              int bit_depth = 8, bool interlaced = false);
// orientation 0 writes no EXIF segment.
std::vector<std::uint8_t> jpeg(std::uint32_t w, std::uint32_t h, const PixelFn& f, int orientation = 0,
                               int quality = 95);
// One frame per colour, each filling the whole canvas.
std::vector<std::uint8_t> gif(std::uint32_t w, std::uint32_t h, const std::vector<Px>& frames);
std::vector<std::uint8_t> webp_lossless(std::uint32_t w, std::uint32_t h, const PixelFn& f);

// The decoded RGBA pixels and side of a normalised (square, 8-bit RGBA) PNG.
struct Square {
  std::uint32_t side = 0;
  std::vector<std::uint8_t> rgba;
  Px at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgba.data() + (std::size_t(y) * side + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};
Square read_square(const std::vector<std::uint8_t>& png);

}  // namespace zorvic::client::project_icon::fixtures
