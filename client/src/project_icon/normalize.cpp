// Picture normalisation: recognise, decode with limits, reduce a large picture
// by area averaging, stand it upright, cut the centred square, resize it with a
// three-lobe Lanczos filter, and encode the stored form.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "area_reducer.hpp"
#include "decoded.hpp"
#include "zorvic/client/project_icon/normalize.hpp"

namespace zorvic::client::project_icon {
namespace detail {

void check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width * height * bytes_per_pixel > kMaxDecodedBytes) throw Refusal{IconError::TooManyPixels};
}

namespace {

enum class Format { png, jpeg, gif, webp, other };

Format recognise(std::span<const std::uint8_t> in) {
  auto starts = [&](std::size_t at, const char* sig, std::size_t n) {
    return in.size() >= at + n && std::memcmp(in.data() + at, sig, n) == 0;
  };
  if (starts(0, "\x89PNG\r\n\x1a\n", 8)) return Format::png;
  if (starts(0, "\xff\xd8\xff", 3)) return Format::jpeg;
  if (starts(0, "GIF89a", 6) || starts(0, "GIF87a", 6)) return Format::gif;
  if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return Format::webp;
  return Format::other;
}

// One pixel of the picture as it was decoded, as straight RGBA in [0, 1].
struct Rgba {
  float r, g, b, a;
};

template <class Sample>
Rgba pixel_at(const Decoded& d, std::size_t index) {
  constexpr float kScale = 1.0f / (sizeof(Sample) == 1 ? 255.0f : 65535.0f);
  const auto* p = reinterpret_cast<const Sample*>(d.pixels.data()) + index * d.channels;
  switch (d.channels) {
    case 1: return {p[0] * kScale, p[0] * kScale, p[0] * kScale, 1.0f};
    case 2: return {p[0] * kScale, p[0] * kScale, p[0] * kScale, p[1] * kScale};
    case 3: return {p[0] * kScale, p[1] * kScale, p[2] * kScale, 1.0f};
    default: return {p[0] * kScale, p[1] * kScale, p[2] * kScale, p[3] * kScale};
  }
}

// Area averaging to exactly `tw` x `th` in the decoded pixel format.
template <class Sample>
Decoded reduce(const Decoded& d, std::uint32_t tw, std::uint32_t th) {
  Decoded out;
  out.width = tw;
  out.height = th;
  out.full_width = d.full_width;
  out.full_height = d.full_height;
  out.channels = d.channels;
  out.sample_bytes = d.sample_bytes;
  out.orientation = d.orientation;
  out.pixels.resize(std::size_t(tw) * th * d.channels * sizeof(Sample));
  AreaReducer<Sample> reducer(d.width, d.height, tw, th, d.channels, reinterpret_cast<Sample*>(out.pixels.data()));
  const auto* source = reinterpret_cast<const Sample*>(d.pixels.data());
  for (std::uint32_t y = 0; y < d.height; ++y) reducer.add_row(source + std::size_t(y) * d.width * d.channels);
  return out;
}

// The source pixel shown at (x, y) of the upright picture (EXIF orientations:
// 2 mirrored, 3 turned half, 4 mirrored upside down, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise).
std::size_t source_index(const Decoded& d, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t w = d.width, h = d.height;
  std::uint32_t sx = x, sy = y;
  switch (d.orientation) {
    case 2: sx = w - 1 - x; break;
    case 3:
      sx = w - 1 - x;
      sy = h - 1 - y;
      break;
    case 4: sy = h - 1 - y; break;
    case 5:
      sx = y;
      sy = x;
      break;
    case 6:
      sx = y;
      sy = h - 1 - x;
      break;
    case 7:
      sx = w - 1 - y;
      sy = h - 1 - x;
      break;
    case 8:
      sx = w - 1 - y;
      sy = x;
      break;
    default: break;
  }
  return std::size_t(sy) * w + sx;
}

// The centred square of the upright picture as straight RGBA.
template <class Sample>
std::vector<Rgba> upright_square(const Decoded& d, const Plan& p) {
  std::vector<Rgba> square(std::size_t(p.side) * p.side);
  for (std::uint32_t y = 0; y < p.side; ++y)
    for (std::uint32_t x = 0; x < p.side; ++x)
      square[std::size_t(y) * p.side + x] = pixel_at<Sample>(d, source_index(d, x + p.crop_x, y + p.crop_y));
  return square;
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (x <= -3 || x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The taps of a three-lobe Lanczos reduction from `from` samples to `to`.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights for output i, in order
  std::vector<std::size_t> offset;
};

Taps taps(std::uint32_t from, std::uint32_t to) {
  Taps t;
  const double scale = double(from) / to;
  const double support = 3 * scale;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min(double(from), std::ceil(centre + support)));
    t.first.push_back(static_cast<std::uint32_t>(lo));
    t.offset.push_back(t.weights.size());
    double sum = 0;
    const std::size_t start = t.weights.size();
    for (std::int64_t k = lo; k < hi; ++k) {
      const double w = lanczos3((k + 0.5 - centre) / scale);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / sum);
    t.count.push_back(static_cast<std::uint32_t>(hi - lo));
  }
  return t;
}

// The centred square of the upright picture resized to `to` x `to`, read
// straight from the decoded pixels (no full-size copy of the square is made),
// with premultiplied alpha so that the colour of transparent pixels does not
// bleed into their neighbours. A pixel is one vector of four floats, so each
// tap weighs all four samples at once.
template <class Sample>
std::vector<Rgba> resized_square(const Decoded& d, const Plan& p, std::uint32_t to) {
  using F4 = float __attribute__((vector_size(16)));
  const std::uint32_t from = p.side;
  const Taps t = taps(from, to);
  std::vector<F4> across(std::size_t(from) * to);
  std::vector<F4> row(from);
  for (std::uint32_t y = 0; y < from; ++y) {
    // Along an upright row the source index moves by a fixed step.
    const std::size_t first = source_index(d, p.crop_x, y + p.crop_y);
    const std::ptrdiff_t step =
        from > 1 ? std::ptrdiff_t(source_index(d, p.crop_x + 1, y + p.crop_y)) - std::ptrdiff_t(first) : 0;
    for (std::uint32_t x = 0; x < from; ++x) {
      const Rgba s = pixel_at<Sample>(d, static_cast<std::size_t>(std::ptrdiff_t(first) + step * x));
      row[x] = F4{s.r * s.a, s.g * s.a, s.b * s.a, s.a};
    }
    for (std::uint32_t i = 0; i < to; ++i) {
      F4 acc = {0, 0, 0, 0};
      const float* w = t.weights.data() + t.offset[i];
      const F4* src = row.data() + t.first[i];
      for (std::uint32_t k = 0; k < t.count[i]; ++k) acc += w[k] * src[k];
      across[std::size_t(y) * to + i] = acc;
    }
  }
  std::vector<Rgba> out(std::size_t(to) * to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const float* w = t.weights.data() + t.offset[i];
    for (std::uint32_t x = 0; x < to; ++x) {
      F4 acc = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < t.count[i]; ++k) acc += w[k] * across[std::size_t(t.first[i] + k) * to + x];
      const float a = std::clamp(acc[3], 0.0f, 1.0f);
      out[std::size_t(i) * to + x] = a > 0 ? Rgba{acc[0] / a, acc[1] / a, acc[2] / a, a} : Rgba{0, 0, 0, 0};
    }
  }
  return out;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

std::vector<std::uint8_t> normalize_or_throw(std::span<const std::uint8_t> in) {
  if (in.empty()) throw Refusal{IconError::Empty};
  if (in.size() > kMaxInputBytes) throw Refusal{IconError::TooLarge};
  Decoded d;
  switch (recognise(in.first(std::min<std::size_t>(in.size(), 16)))) {
    case Format::png: d = decode_png(in, DecodeHints{kPreshrinkSide}); break;
    case Format::jpeg: d = decode_jpeg(in, DecodeHints{kPreshrinkSide}); break;
    case Format::gif: d = decode_gif(in); break;
    case Format::webp: d = decode_webp(in); break;
    case Format::other: throw Refusal{IconError::Unsupported};
  }
  if (d.width == 0 || d.height == 0) throw Refusal{IconError::Unreadable};
  const Plan p = plan(d.full_width, d.full_height, d.orientation);
  if (p.reduced_width != d.width || p.reduced_height != d.height) {
    d = d.sample_bytes == 2 ? reduce<std::uint16_t>(d, p.reduced_width, p.reduced_height)
                            : reduce<std::uint8_t>(d, p.reduced_width, p.reduced_height);
  }
  const bool wide = d.sample_bytes == 2;
  std::vector<Rgba> square;
  if (p.output_side != p.side) {
    square =
        wide ? resized_square<std::uint16_t>(d, p, p.output_side) : resized_square<std::uint8_t>(d, p, p.output_side);
  } else {
    square = wide ? upright_square<std::uint16_t>(d, p) : upright_square<std::uint8_t>(d, p);
  }
  std::vector<std::uint8_t> rgba(square.size() * 4);
  for (std::size_t i = 0; i < square.size(); ++i) {
    rgba[i * 4] = to_byte(square[i].r);
    rgba[i * 4 + 1] = to_byte(square[i].g);
    rgba[i * 4 + 2] = to_byte(square[i].b);
    rgba[i * 4 + 3] = to_byte(square[i].a);
  }
  std::vector<std::uint8_t> png = encode_png(rgba, p.output_side);
  if (png.size() > kMaxOutputBytes) throw Refusal{IconError::TooLarge};
  return png;
}

}  // namespace
}  // namespace detail

Plan plan(std::uint32_t width, std::uint32_t height, int orientation) {
  Plan p{};
  const std::uint32_t short_side = std::min(width, height);
  p.reduced_width = width;
  p.reduced_height = height;
  if (short_side > kPreshrinkSide) {
    p.reduced_width = static_cast<std::uint32_t>(std::uint64_t(width) * kPreshrinkSide / short_side);
    p.reduced_height = static_cast<std::uint32_t>(std::uint64_t(height) * kPreshrinkSide / short_side);
  }
  const bool turned = orientation >= 5 && orientation <= 8;
  p.upright_width = turned ? p.reduced_height : p.reduced_width;
  p.upright_height = turned ? p.reduced_width : p.reduced_height;
  p.side = std::min(p.upright_width, p.upright_height);
  p.crop_x = (p.upright_width - p.side) / 2;
  p.crop_y = (p.upright_height - p.side) / 2;
  p.output_side = std::min(p.side, kOutputSide);
  return p;
}

Result<std::vector<std::uint8_t>, IconError> normalize(std::span<const std::uint8_t> bytes) {
  try {
    return detail::normalize_or_throw(bytes);
  } catch (const detail::Refusal& r) { return Err(r.code); } catch (const std::bad_alloc&) {
    return Err(IconError::TooManyPixels);
  }
}

}  // namespace zorvic::client::project_icon
