// JPEG through libjpeg(-turbo). Errors come back by long jump; a picture that
// ends early is damaged (libjpeg itself would only warn and pad it with grey).
// jpeglib.h needs size_t and FILE declared before it.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// jerror.h's message codes tell limits and missing features from damage.
#include <jerror.h>

#include "decoded.hpp"

namespace zorvic::client::project_icon::detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  IconError code = IconError::Unreadable;
};

IconError classify(int message_code) {
  switch (message_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW: return IconError::TooManyPixels;
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_J_COLORSPACE:
    case JERR_BAD_PRECISION: return IconError::Unsupported;
    default: return IconError::Unreadable;
  }
}

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->code = classify(err->base.msg_code);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // A picture cut off before its end is damaged, not a warning to pass over.
  if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) {
    err->code = IconError::Unreadable;
    std::longjmp(err->jump, 1);
  }
}

}  // namespace

Decoded decode_jpeg(std::span<const std::uint8_t> bytes, DecodeHints hints) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  Decoded out;
  volatile int refused = -1;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecodeAllocation;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    out.full_width = cinfo.image_width;
    out.full_height = cinfo.image_height;
    if (cinfo.image_width > kMaxDecodeSide || cinfo.image_height > kMaxDecodeSide) {
      refused = static_cast<int>(IconError::TooManyPixels);
    } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
      refused = static_cast<int>(IconError::Unsupported);
    } else {
      const int channels = cinfo.num_components == 1 ? 1 : 3;
      if (std::uint64_t(cinfo.image_width) * cinfo.image_height * channels > kMaxDecodedBytes) {
        refused = static_cast<int>(IconError::TooManyPixels);
      }
      for (jpeg_saved_marker_ptr m = cinfo.marker_list; refused < 0 && m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
          try {
            out.orientation = exif_orientation({m->data, m->data_length});
          } catch (const Refusal& r) { refused = static_cast<int>(r.code); }
          break;
        }
      }
      if (refused < 0) {
        cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // Decode at 1/2, 1/4 or 1/8 when the short side stays at least the one
        // the picture is about to be reduced to anyway.
        const std::uint32_t short_side = std::min(cinfo.image_width, cinfo.image_height);
        unsigned denominator = 1;
        while (denominator < 8 && hints.keep_short_side > 0 &&
               short_side >= std::uint64_t(hints.keep_short_side) * denominator * 2) {
          denominator *= 2;
        }
        cinfo.scale_num = 1;
        cinfo.scale_denom = denominator;
        jpeg_start_decompress(&cinfo);
        out.width = cinfo.output_width;
        out.height = cinfo.output_height;
        out.channels = static_cast<std::uint32_t>(cinfo.output_components);
        out.sample_bytes = 1;
        const std::size_t stride = std::size_t(out.width) * out.channels;
        out.pixels.resize(stride * out.height);
        while (cinfo.output_scanline < cinfo.output_height) {
          JSAMPROW row = out.pixels.data() + stride * cinfo.output_scanline;
          jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        refused = 0;
      }
    }
  } else {
    refused = static_cast<int>(err.code);
  }
  jpeg_destroy_decompress(&cinfo);
  if (refused != 0) throw Refusal{static_cast<IconError>(refused)};
  return out;
}

}  // namespace zorvic::client::project_icon::detail
