// Picture normalisation against decoding the same file alone, side by side in
// one run: a 4000 x 3000 JPEG photo-like picture and a 1000 x 700 PNG.
// Counter "ratio" is normalize / decode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>

#include <jpeglib.h>
#include <png.h>

#include "project_icon/picture_fixtures.hpp"
#include "zorvic/client/project_icon.hpp"

namespace zorvic::client::project_icon {
namespace {

using fixtures::Px;

// Smooth shading with some texture, as photographs have.
Px photo(std::uint32_t x, std::uint32_t y) {
  const double v = 0.5 + 0.25 * std::sin(x * 0.013) + 0.25 * std::cos(y * 0.021);
  const auto n = static_cast<std::uint8_t>(((x * 2654435761u) ^ (y * 40503u)) & 15);
  return {static_cast<std::uint8_t>(v * 200 + n), static_cast<std::uint8_t>((1 - v) * 180 + n),
          static_cast<std::uint8_t>(90 + n * 4), 255};
}

std::size_t decode_jpeg_alone(const std::vector<std::uint8_t>& in) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, in.data(), in.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  std::vector<std::uint8_t> pixels(std::size_t(c.output_width) * c.output_height * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = pixels.data() + std::size_t(c.output_width) * 3 * c.output_scanline;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return pixels.size();
}

std::size_t decode_png_alone(const std::vector<std::uint8_t>& in) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, in.data(), in.size());
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  return pixels.size();
}

void side_by_side(benchmark::State& state, const std::vector<std::uint8_t>& in,
                  const std::function<std::size_t(const std::vector<std::uint8_t>&)>& decode) {
  double ours = 0, alone = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto png = normalize(in);
    auto t1 = std::chrono::steady_clock::now();
    auto n = decode(in);
    auto t2 = std::chrono::steady_clock::now();
    if (!png) state.SkipWithError("normalize refused the picture");
    benchmark::DoNotOptimize(png);
    benchmark::DoNotOptimize(n);
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    alone += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double k = static_cast<double>(state.iterations());
  state.counters["normalize_ms"] = ours / k;
  state.counters["decode_ms"] = alone / k;
  state.counters["ratio"] = ours / alone;
}

void BM_NormalizeJpeg4000x3000VsDecode(benchmark::State& state) {
  static const auto in = fixtures::jpeg(4000, 3000, photo, 0, 90);
  side_by_side(state, in, decode_jpeg_alone);
}
BENCHMARK(BM_NormalizeJpeg4000x3000VsDecode)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NormalizePng1000x700VsDecode(benchmark::State& state) {
  static const auto in = fixtures::png(1000, 700, photo);
  side_by_side(state, in, decode_png_alone);
}
BENCHMARK(BM_NormalizePng1000x700VsDecode)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zorvic::client::project_icon
