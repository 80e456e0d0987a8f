#include "zorvic/checks/project_icon.hpp"

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "zorvic/crypto/primitives.hpp"
#include "zorvic/text.hpp"

namespace zorvic {
namespace project_icon {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kMaxChunks = 2 + kMaxIdatChunks;
constexpr png_alloc_size_t kDecodeMemory = png_alloc_size_t(512) << 20;

struct Chunk {
  std::span<const std::uint8_t> data;  // a view into the file
  std::uint32_t length;
  std::array<std::uint8_t, 4> type;
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool is(const Chunk& c, const char (&type)[5]) { return std::memcmp(c.type.data(), type, 4) == 0; }

// The chunks from byte 8 up to and including IEND, every CRC checked, with no
// byte after IEND; none on any fault. More chunks than a picture may have stop
// the walk early, since they refuse it anyway.
std::optional<std::vector<Chunk>> walk(std::span<const std::uint8_t> png) {
  std::vector<Chunk> chunks;
  std::size_t pos = 8;
  for (;;) {
    const std::uint64_t r = png.size() - pos;
    if (r < 4) return std::nullopt;
    const std::uint32_t len = be32(&png[pos]);
    if (r < std::uint64_t(len) + 8 || r < std::uint64_t(len) + 12) return std::nullopt;
    const std::uint8_t* type = &png[pos + 4];
    const std::uint8_t* data = &png[pos + 8];
    uLong crc = crc32(0L, type, 4);
    crc = crc32(crc, data, len);
    if (be32(data + len) != static_cast<std::uint32_t>(crc)) return std::nullopt;
    Chunk c{{data, len}, len, {type[0], type[1], type[2], type[3]}};
    chunks.push_back(c);
    pos += 12 + std::size_t(len);
    if (is(c, "IEND")) break;
    if (chunks.size() >= kMaxChunks) return std::nullopt;
  }
  if (pos != png.size()) return std::nullopt;
  return chunks;
}

bool layout_ok(const std::vector<Chunk>& chunks) {
  if (chunks.size() < 3 || chunks.size() > kMaxChunks) return false;
  if (!is(chunks.front(), "IHDR")) return false;
  if (!is(chunks.back(), "IEND") || chunks.back().length != 0) return false;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    if (!is(chunks[i], "IDAT") || chunks[i].length == 0) return false;
  }
  return true;
}

// One inflate call that must end the stream, use every byte and give exactly
// `expected` bytes; the buffer has one byte of room more so that an overlong
// stream shows.
bool inflates_exactly(const std::vector<std::uint8_t>& joined, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(joined.data());
  zs.avail_in = static_cast<uInt>(joined.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out == expected;
  inflateEnd(&zs);
  return ok;
}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (len > r->size - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, len);
  r->pos += len;
}

// No message goes anywhere: a fault only refuses the picture.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// The full decode, limited to 128 x 128 pixels and 512 MiB.
bool decodes_as(std::span<const std::uint8_t> file, std::uint32_t side) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Everything with a destructor exists before setjmp and is not touched by the
  // jump; `ok` is volatile because it changes between setjmp and a longjmp.
  std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4);
  std::vector<png_bytep> rows(side);
  for (std::uint32_t y = 0; y < side; ++y) rows[y] = pixels.data() + std::size_t(y) * side * 4;
  MemoryReader reader{file.data(), file.size(), 0};
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, read_from_memory);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kDecodeMemory);
    png_read_info(png, info);
    if (png_get_image_width(png, info) == side && png_get_image_height(png, info) == side &&
        png_get_rowbytes(png, info) == std::size_t(side) * 4) {
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace

std::optional<std::uint32_t> check_ihdr(std::span<const std::uint8_t> d) {
  if (d.size() != 13) return std::nullopt;
  const std::uint32_t width = be32(&d[0]);
  if (width == 0 || width > kMaxSide) return std::nullopt;
  if (std::memcmp(&d[0], &d[4], 4) != 0) return std::nullopt;
  if (d[10] != 0 || d[11] != 0 || d[12] != 0) return std::nullopt;
  if (d[8] != 8 || d[9] != 6) return std::nullopt;
  return width;
}

bool check_project_icon_png(std::span<const std::uint8_t> png) {
  if (png.size() < kMinPngBytes || png.size() > kMaxPngBytes) return false;
  if (std::memcmp(png.data(), kSignature, 8) != 0) return false;
  auto chunks = walk(png);
  if (!chunks || !layout_ok(*chunks)) return false;
  auto width = check_ihdr(chunks->front().data);
  if (!width) return false;
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 1; i + 1 < chunks->size(); ++i) {
    joined.insert(joined.end(), (*chunks)[i].data.begin(), (*chunks)[i].data.end());
  }
  const std::size_t w = *width;
  if (!inflates_exactly(joined, w * (1 + 4 * w))) return false;
  return decodes_as(png, *width);
}

}  // namespace project_icon

namespace api {
std::string project_icon_hash(std::span<const std::uint8_t> png) { return text::hex_lower(crypto::sha256(png)); }
}  // namespace api
}  // namespace zorvic
