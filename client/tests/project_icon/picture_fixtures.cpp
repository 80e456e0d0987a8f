/*
 * Encodes small synthetic pictures in memory from a function that gives the colour of each pixel,
 * or for GIF from a list of frame colours, and decodes a finished PNG back to RGBA for inspection.
 * Each encoder follows its library's fixed order of set-up, header, pixels, finish and release,
 * and returns the bytes as a vector. PNG and GIF output reaches that vector through write
 * callbacks, while JPEG and WebP output is copied from a buffer the library allocated, which is
 * then freed.
 */
#include "picture_fixtures.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace zorvic::client::project_icon::fixtures {
namespace {

// libpng hands over the encoded bytes in pieces of any size; the vector given to png_set_write_fn
// comes back through the io pointer.
void append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

// A TIFF structure with one directory holding the orientation, behind "Exif\0\0".
std::vector<std::uint8_t> exif_segment(int orientation) {
  // "II" marks little-endian order, and offsets count from there, not from "Exif", so the
  // directory at 8 follows the header directly. The entry is tag 0x0112, type 3 (16-bit), count 1,
  // with the value in its low byte: orientation 6 is stored as 6, 0, 0, 0.
  std::vector<std::uint8_t> e = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,
                                 0,    8,    0,   0,   0,  // header, IFD at 8
                                 1,    0,                                                    // one entry
                                 0x12, 0x01, 3,   0,   1, 0, 0,   0,   static_cast<std::uint8_t>(orientation),
                                 0,    0,    0,   0,   0, 0, 0};  // no next directory
  return e;
}

}  // namespace

std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, const PixelFn& f, int colour_type, int bit_depth,
                              bool interlaced) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("fixture png");
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, w, h, bit_depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Types 0 and 4 take the red component as the grey value, so a picture with differing r, g and b
  // loses green and blue there.
  const int channels = colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
  const int bytes = bit_depth / 8;
  const std::size_t stride = std::size_t(w) * channels * bytes;
  // The whole image is held at once because interlaced writing goes over the rows in several
  // passes. A 1100-pixel row of 16-bit RGBA takes 1100 * 4 * 2 = 8800 bytes.
  std::vector<std::uint8_t> image(stride * h);
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = rows[y] = image.data() + stride * y;
    for (std::uint32_t x = 0; x < w; ++x) {
      const Px p = f(x, y);
      const std::uint8_t v[4] = {p.r, p.g, p.b, p.a};
      const std::uint8_t grey[2] = {p.r, p.a};
      for (int c = 0; c < channels; ++c) {
        const std::uint8_t s = channels <= 2 ? grey[c] : v[c];
        for (int b = 0; b < bytes; ++b) row[(std::size_t(x) * channels + c) * bytes + b] = s;  // 16-bit: s * 257
      }
    }
  }
  if (interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> jpeg(std::uint32_t w, std::uint32_t h, const PixelFn& f, int orientation, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (orientation) {
    auto e = exif_segment(orientation);
    // A marker must come after jpeg_start_compress and before the first scanline. APP1 is where
    // EXIF readers look.
    jpeg_write_marker(&c, JPEG_APP0 + 1, e.data(), static_cast<unsigned>(e.size()));
  }
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  // jpeg_write_scanlines advances next_scanline, so it serves as both the loop counter and the y
  // coordinate.
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Px p = f(x, c.next_scanline);
      row[x * 3] = p.r;
      row[x * 3 + 1] = p.g;
      row[x * 3 + 2] = p.b;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Buffer and size are final only after jpeg_finish_compress. The memory destination allocates
  // with malloc, hence the copy and the free.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

namespace {
int gif_append(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  // giflib takes any count other than `len` as a failed write.
  return len;
}
}  // namespace

std::vector<std::uint8_t> gif(std::uint32_t w, std::uint32_t h, const std::vector<Px>& frames) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gif_append, &error);
  std::vector<GifColorType> colours;
  // Frame i is painted with colour index i, so the order of `frames` is the order of the palette.
  // The palette is padded to four entries because a GIF colour map needs a power of two, which
  // also limits callers to four frames.
  for (const Px& p : frames) colours.push_back({p.r, p.g, p.b});
  while (colours.size() < 4) colours.push_back({0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(4, colours.data());
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, static_cast<int>(w), static_cast<int>(h), 2, 0, map);
  std::vector<GifPixelType> line(w);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EGifPutImageDesc(g, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::fill(line.begin(), line.end(), static_cast<GifPixelType>(i));
      EGifPutLine(g, line.data(), static_cast<int>(w));
    }
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

std::vector<std::uint8_t> webp_lossless(std::uint32_t w, std::uint32_t h, const PixelFn& f) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Px p = f(x, y);
      std::uint8_t* d = rgba.data() + (std::size_t(y) * w + x) * 4;
      d[0] = p.r;
      d[1] = p.g;
      d[2] = p.b;
      d[3] = p.a;
    }
  std::uint8_t* encoded = nullptr;
  const std::size_t n =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), &encoded);
  std::vector<std::uint8_t> out(encoded, encoded + n);
  WebPFree(encoded);
  return out;
}

// Only the width becomes the side, so the input must be square. The format set between the two
// read calls makes libpng convert any layout to 8-bit RGBA.
Square read_square(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error("read png");
  image.format = PNG_FORMAT_RGBA;
  Square s;
  s.side = image.width;
  s.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, s.rgba.data(), 0, nullptr)) throw std::runtime_error("read png");
  return s;
}

}  // namespace zorvic::client::project_icon::fixtures
