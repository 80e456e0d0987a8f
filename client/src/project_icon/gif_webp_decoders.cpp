// GIF (giflib) and WebP (libwebp with its demuxer). Of an animated picture the
// first frame, drawn on its canvas, is the still picture.
#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "decoded.hpp"

namespace zorvic::client::project_icon::detail {
namespace {

// Turns a GIF or WebP held in memory into packed 8-bit pixels, checking the canvas size before the
// pixel buffer is allocated. For GIF, giflib pulls its bytes through a callback that advances a
// shared read position, and the records are walked up to the first image, which is painted on a
// transparent canvas. WebP goes through the demuxer for its orientation, then through the
// animation decoder or the plain one. Failures leave as a Refusal, with the library handles
// released by their owners on the way out.
struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Near the end of the data this hands over fewer bytes than asked, and 0 once all are used; giflib
// takes a short count as a read error, so a truncated file fails instead of running past the span.
int read_gif(GifFileType* gif, GifByteType* out, int len) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), in->bytes.size() - in->pos);
  std::memcpy(out, in->bytes.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* g) const noexcept {
    int error = 0;
    DGifCloseFile(g, &error);
  }
};

[[noreturn]] void gif_failed(int error) {
  throw Refusal{error == D_GIF_ERR_NOT_ENOUGH_MEM ? IconError::TooManyPixels : IconError::Unreadable};
}

}  // namespace

Decoded decode_gif(std::span<const std::uint8_t> bytes) {
  GifInput input{bytes};
  int error = 0;
  // giflib keeps the pointer to input, which is declared first so that it outlives the handle.
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&input, read_gif, &error));
  if (!gif) gif_failed(error);
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (width > kMaxDecodeSide || height > kMaxDecodeSide) throw Refusal{IconError::TooManyPixels};
  check_decoded_size(width, height, 4);
  Decoded out;
  out.width = out.full_width = width;
  out.height = out.full_height = height;
  out.channels = 4;
  out.pixels.assign(std::size_t(width) * height * 4, 0);  // a transparent canvas
  // No pixel index equals this starting value, so without a graphics control block every pixel is
  // drawn.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) gif_failed(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) throw Refusal{IconError::Unreadable};  // no frame at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) gif_failed(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock gcb;
        // The first byte of an extension block is its length and the data follows, hence block[0]
        // and block + 1.
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_ERROR) throw Refusal{IconError::Unreadable};
        transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks have to be consumed before the next record type can be read.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) gif_failed(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) gif_failed(gif->Error);
    const GifImageDesc& d = gif->Image;
    // A frame's own colour map takes precedence over the one shared by the file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0) throw Refusal{IconError::Unreadable};
    if (d.Width > int(kMaxDecodeSide) || d.Height > int(kMaxDecodeSide)) throw Refusal{IconError::TooManyPixels};
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Interlaced frames come in four passes of rows.
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(d.Height));
    if (d.Interlace) {
      // With 10 rows the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: the n-th line in
      // the stream belongs to row order[n].
      const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = starts[p]; y < d.Height; y += steps[p]) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (int row : order) {
      // Lines come from one sequential compressed stream, so a row that falls outside the canvas
      // is still decoded and only then skipped.
      if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) gif_failed(gif->Error);
      const long y = long(d.Top) + row;
      if (y < 0 || y >= long(height)) continue;
      for (int x = 0; x < d.Width; ++x) {
        const long cx = long(d.Left) + x;
        if (cx < 0 || cx >= long(width)) continue;
        const int index = line[static_cast<std::size_t>(x)];
        // Tested before the range check, so a transparent index beyond the end of the colour map
        // is accepted.
        if (index == transparent) continue;
        if (index >= map->ColorCount) throw Refusal{IconError::Unreadable};
        std::uint8_t* px = out.pixels.data() + (std::size_t(y) * width + std::size_t(cx)) * 4;
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
        px[3] = 255;
      }
    }
    return out;
  }
}

Decoded decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures f;
  switch (WebPGetFeatures(bytes.data(), bytes.size(), &f)) {
    case VP8_STATUS_OK: break;
    case VP8_STATUS_OUT_OF_MEMORY: throw Refusal{IconError::TooManyPixels};
    case VP8_STATUS_UNSUPPORTED_FEATURE: throw Refusal{IconError::Unsupported};
    default: throw Refusal{IconError::Unreadable};
  }
  if (f.width <= 0 || f.height <= 0) throw Refusal{IconError::Unreadable};
  const auto width = static_cast<std::uint32_t>(f.width), height = static_cast<std::uint32_t>(f.height);
  if (width > kMaxDecodeSide || height > kMaxDecodeSide) throw Refusal{IconError::TooManyPixels};
  // The animation decoder delivers RGBA frames, so an animated picture needs four channels even
  // when it reports no alpha.
  const std::uint32_t channels = f.has_alpha || f.has_animation ? 4 : 3;
  check_decoded_size(width, height, channels);

  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) throw Refusal{IconError::Unreadable};
  Decoded out;
  out.width = out.full_width = width;
  out.height = out.full_height = height;
  out.channels = channels;
  WebPChunkIterator exif;
  if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &exif)) {
    // The iterator has no owning wrapper, so it is released by hand on both paths, including when
    // the orientation data is refused.
    try {
      out.orientation = exif_orientation({exif.chunk.bytes, exif.chunk.size});
    } catch (...) {
      WebPDemuxReleaseChunkIterator(&exif);
      throw;
    }
    WebPDemuxReleaseChunkIterator(&exif);
  }
  out.pixels.resize(std::size_t(width) * height * channels);
  if (f.has_animation) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) throw Refusal{IconError::Unreadable};
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> anim(WebPAnimDecoderNew(&data, &options),
                                                                            WebPAnimDecoderDelete);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!anim || !WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || !frame) {
      throw Refusal{IconError::Unreadable};
    }
    // The frame buffer belongs to the animation decoder and goes away with it, hence the copy. It
    // covers the whole canvas at four bytes a pixel, which matches the size of out.pixels in this
    // branch.
    std::memcpy(out.pixels.data(), frame, out.pixels.size());
    return out;
  }
  const int stride = static_cast<int>(width * channels);
  const std::uint8_t* ok =
      channels == 4 ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), stride)
                    : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), stride);
  if (!ok) throw Refusal{IconError::Unreadable};
  return out;
}

}  // namespace zorvic::client::project_icon::detail
