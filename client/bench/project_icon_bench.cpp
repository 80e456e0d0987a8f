// Picture normalisation against decoding the same file alone, side by side in
// one run: a 4000 x 3000 JPEG photo-like picture and a 1000 x 700 PNG.
// Counter "ratio" is normalize / decode. "encode_ratio" is what the stored
// form's own PNG encoding (deflate level 9, adaptive row filters) of the
// 128 x 128 answer costs alone, against the same decode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>

#include <jpeglib.h>
#include <png.h>

#include "project_icon/picture_fixtures.hpp"
#include "zorvic/client/project_icon/normalize.hpp"

namespace zorvic::client::project_icon {
namespace {

using fixtures::Px;

// Smooth shading with some texture, as photographs have.
Px photo(std::uint32_t x, std::uint32_t y) {
  // v stays between 0 and 1, so with n at most 15 the channels peak at 215, 195 and 150 and the
  // casts to a byte cannot overflow. At x = 0, y = 0, v is 0.75 and n is 0, which gives the pixel
  // 150, 45, 90.
  const double v = 0.5 + 0.25 * std::sin(x * 0.013) + 0.25 * std::cos(y * 0.021);
  // The texture depends on the coordinates alone, so each run encodes the same picture. Unsigned
  // multiplication wraps harmlessly, and the mask keeps the low four bits, a value from 0 to 15.
  const auto n = static_cast<std::uint8_t>(((x * 2654435761u) ^ (y * 40503u)) & 15);
  return {static_cast<std::uint8_t>(v * 200 + n), static_cast<std::uint8_t>((1 - v) * 180 + n),
          static_cast<std::uint8_t>(90 + n * 4), 255};
}

// Decodes at full size into one tightly packed RGB buffer; 4000 x 3000 pixels make 36,000,000
// bytes. The size is returned so that the caller has a result to keep alive.
std::size_t decode_jpeg_alone(const std::vector<std::uint8_t>& in) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err;
  // The error manager must be in place before the decompressor is created, since creation already
  // reports through it. The standard handler exits the process on a fatal error, so the steps
  // below have no failure result to check.
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, in.data(), in.size());
  jpeg_read_header(&c, TRUE);
  // The output format has to be chosen after the header is read, which sets the defaults, and
  // before decompression starts, which fixes the output dimensions used for the buffer.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  std::vector<std::uint8_t> pixels(std::size_t(c.output_width) * c.output_height * 3);
  while (c.output_scanline < c.output_height) {
    // output_scanline advances as rows are read, so it both places the next row in the buffer and
    // ends the loop.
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
  // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it: four
  // bytes a pixel, so 1000 x 700 needs 2,800,000 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  return pixels.size();
}

// libpng hands over the encoded file in pieces; each is appended to the vector registered as the
// I/O pointer in encode_level9.
void write_output(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

// The stored form's encoding of 8-bit RGBA rows, as normalize encodes.
std::size_t encode_level9(const std::vector<std::uint8_t>& rgba, std::uint32_t side) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(side);
  // Each row pointer refers into the one pixel buffer, 4 * side bytes apart: 512 for a side of
  // 128. The const_cast only satisfies libpng's pointer type, as writing the image reads the rows.
  for (std::uint32_t y = 0; y < side; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t(side) * 4 * y);
  png_set_write_fn(png, &out, write_output, nullptr);
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_buffer_size(png, 128 * 1024);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

// Runs the three pieces of work in turn within each iteration, so a change in machine load tends
// to affect them alike. The benchmark's own time covers all three together; the separate figures
// are in the counters.
void side_by_side(benchmark::State& state, const std::vector<std::uint8_t>& in,
                  const std::function<std::size_t(const std::vector<std::uint8_t>&)>& decode) {
  // The pixels of the answer, for timing its encoding alone.
  const auto answer = normalize(in);
  if (!answer) {
    state.SkipWithError("normalize refused the picture");
    return;
  }
  const auto square = fixtures::read_square(*answer);
  double ours = 0, alone = 0, encoding = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto png = normalize(in);
    auto t1 = std::chrono::steady_clock::now();
    auto n = decode(in);
    auto t2 = std::chrono::steady_clock::now();
    auto m = encode_level9(square.rgba, square.side);
    auto t3 = std::chrono::steady_clock::now();
    // The results are kept alive only after the last clock reading, so this adds nothing to the
    // three intervals.
    benchmark::DoNotOptimize(png);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(m);
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    alone += std::chrono::duration<double, std::milli>(t2 - t1).count();
    encoding += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  // The times become means per iteration, while the ratios divide the sums directly because the
  // iteration count cancels out. Sums of 300 ms and 100 ms over 10 iterations give 30 ms, 10 ms
  // and a ratio of 3.
  const double k = static_cast<double>(state.iterations());
  state.counters["normalize_ms"] = ours / k;
  state.counters["decode_ms"] = alone / k;
  state.counters["ratio"] = ours / alone;
  state.counters["encode_ratio"] = encoding / alone;
}

void BM_NormalizeJpeg4000x3000VsDecode(benchmark::State& state) {
  // Being static, the picture is encoded on the first call only, and before the timed loop.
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
