// PNG through libpng: decoding with the picture limits, and the encoder of the
// stored form. libpng reports errors by long jump: everything with a
// destructor exists before setjmp and is left alone by the jump.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <optional>
#include <cstring>
#include <string>

#include "area_reducer.hpp"
#include "decoded.hpp"

namespace zorvic::client::project_icon::detail {
namespace {

struct Input {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// What went wrong, told apart from libpng's texts: its limit checks warn
// ("... exceeds user limit ...") before they fail with a general text.
struct Trouble {
  bool limit = false;
  bool unsupported = false;
};

void note(Trouble& t, const char* message) {
  const std::string m = message ? message : "";
  if (m.find("exceeds user limit") != std::string::npos || m.find("too large") != std::string::npos ||
      m.find("Too large") != std::string::npos || m.find("memory") != std::string::npos) {
    t.limit = true;
  }
  if (m.find("Unknown") != std::string::npos || m.find("unsupported") != std::string::npos ||
      m.find("not supported") != std::string::npos) {
    t.unsupported = true;
  }
}

void on_error(png_structp png, png_const_charp message) {
  note(*static_cast<Trouble*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}
void on_warning(png_structp png, png_const_charp message) {
  note(*static_cast<Trouble*>(png_get_error_ptr(png)), message);
}

void read_input(png_structp png, png_bytep out, png_size_t len) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  if (len > in->bytes.size() - in->pos) png_error(png, "cut off");
  std::memcpy(out, in->bytes.data() + in->pos, len);
  in->pos += len;
}

void write_output(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
void flush_output(png_structp) {}

}  // namespace

Decoded decode_png(std::span<const std::uint8_t> bytes, DecodeHints hints) {
  Trouble trouble;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &trouble, on_error, on_warning);
  if (!png) throw Refusal{IconError::TooManyPixels};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Refusal{IconError::TooManyPixels};
  }
  Input input{bytes};
  Decoded out;
  std::vector<png_bytep> rows;
  // A large picture that is not interlaced is reduced row by row as it is
  // decoded, never held at full size.
  std::vector<std::uint8_t> row;
  std::optional<AreaReducer<std::uint8_t>> reduce8;
  std::optional<AreaReducer<std::uint16_t>> reduce16;
  // 0 while reading; the refusal when the decoded size is too large (thrown
  // only after libpng's structures are gone).
  volatile int refused = -1;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &input, read_input);
    // Only the chunks the pixels need are read; every other one is passed
    // over unread (its CRC aside). Text chunks and colour profiles are
    // compressed: a 200 KB zTXt inflates to hundreds of megabytes, which
    // libpng would otherwise do for text that nothing here shows. Of the
    // ancillary chunks only the EXIF orientation is used.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kUsed[] = {'e', 'X', 'I', 'f', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, 1);
    png_set_user_limits(png, kMaxDecodeSide, kMaxDecodeSide);
    png_set_chunk_malloc_max(png, kMaxDecodeAllocation);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_swap(png);  // samples in host order (little-endian)
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = out.full_width = png_get_image_width(png, info);
    out.height = out.full_height = png_get_image_height(png, info);
    out.channels = png_get_channels(png, info);
    out.sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    const std::uint64_t pixel_bytes = std::uint64_t(out.channels) * out.sample_bytes;
    if (std::uint64_t(out.width) * out.height * pixel_bytes > kMaxDecodedBytes) {
      refused = static_cast<int>(IconError::TooManyPixels);
    } else {
      png_bytep exif = nullptr;
      png_uint_32 exif_len = 0;
      if (png_get_eXIf_1(png, info, &exif_len, &exif) != 0 && exif) {
        try {
          out.orientation = exif_orientation({exif, exif_len});
        } catch (const Refusal& r) { refused = static_cast<int>(r.code); }
      }
      const std::uint32_t short_side = std::min(out.width, out.height);
      const bool reduce_rows = refused < 0 && hints.keep_short_side != 0 && short_side > hints.keep_short_side &&
                               png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
      if (reduce_rows) {
        const std::size_t stride = std::size_t(out.width) * pixel_bytes;
        if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size");
        const auto tw = static_cast<std::uint32_t>(std::uint64_t(out.width) * hints.keep_short_side / short_side);
        const auto th = static_cast<std::uint32_t>(std::uint64_t(out.height) * hints.keep_short_side / short_side);
        out.pixels.resize(std::size_t(tw) * th * pixel_bytes);
        row.resize(stride);
        if (out.sample_bytes == 2) {
          reduce16.emplace(out.width, out.height, tw, th, out.channels,
                           reinterpret_cast<std::uint16_t*>(out.pixels.data()));
        } else {
          reduce8.emplace(out.width, out.height, tw, th, out.channels, out.pixels.data());
        }
        for (std::uint32_t y = 0; y < out.height; ++y) {
          png_read_row(png, row.data(), nullptr);
          if (reduce16) reduce16->add_row(reinterpret_cast<const std::uint16_t*>(row.data()));
          else reduce8->add_row(row.data());
        }
        png_read_end(png, nullptr);
        out.width = tw;
        out.height = th;
        refused = 0;
      } else if (refused < 0) {
        const std::size_t stride = std::size_t(out.width) * pixel_bytes;
        if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size");
        out.pixels.resize(stride * out.height);
        rows.resize(out.height);
        for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + stride * y;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        refused = 0;
      }
    }
  } else {
    refused = static_cast<int>(trouble.limit         ? IconError::TooManyPixels
                               : trouble.unsupported ? IconError::Unsupported
                                                     : IconError::Unreadable);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (refused != 0) throw Refusal{static_cast<IconError>(refused)};
  return out;
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t side) {
  Trouble trouble;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &trouble, on_error, on_warning);
  if (!png) throw Refusal{IconError::Unreadable};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw Refusal{IconError::Unreadable};
  }
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(side);
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    out.reserve(std::size_t(side) * side * 4 + 1024);
    png_set_write_fn(png, &out, write_output, flush_output);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    // Larger than the whole image data of a 128 x 128 picture even when nothing
    // compresses: one IDAT chunk, well within what the stored-icon check allows.
    png_set_compression_buffer_size(png, 128 * 1024);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < side; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t(side) * 4 * y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) throw Refusal{IconError::Unreadable};
  return out;
}

}  // namespace zorvic::client::project_icon::detail
