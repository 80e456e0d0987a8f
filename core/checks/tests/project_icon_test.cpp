/*
 * Builds small PNG files in memory and checks which ones the icon check accepts, then tests the
 * header check and the hash on their own. Samples go from raw rows through a zlib stream into IDAT
 * chunks, and the chunk helper gives each chunk a matching CRC. A refused case starts from valid
 * parts and changes one of them, either before the chunks are built, which keeps the CRCs right,
 * or by patching bytes of the finished file.
 */
#include "zorvic/checks/project_icon.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace zorvic::project_icon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, the order PNG uses for lengths, sizes and CRCs and zlib for its
// Adler-32.
void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes chunk(const char* type, const Bytes& data) {
  Bytes out;
  // The length counts the data alone, while the CRC below covers type and data but not the length.
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // NULL would reset it
  put32(out, static_cast<std::uint32_t>(crc));
  return out;
}

// The 13 data bytes of an IHDR chunk. The defaults are the accepted form, 8 bits per sample and
// colour type 6 (RGBA), so a test names only what it changes.
Bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8, std::uint8_t colour = 6,
           std::uint8_t compression = 0, std::uint8_t filter = 0, std::uint8_t interlace = 0) {
  Bytes d;
  put32(d, w);
  put32(d, h);
  d.insert(d.end(), {depth, colour, compression, filter, interlace});
  return d;
}

// Rows of one filter byte and 4 x w sample bytes.
Bytes raw_image(std::uint32_t w, std::uint8_t row_filter = 0) {
  // Width 4 gives 4 rows of 1 + 16 bytes, 68 in all, which is the w * (1 + 4 * w) the check
  // demands of the inflated stream.
  Bytes raw;
  for (std::uint32_t y = 0; y < w; ++y) {
    raw.push_back(row_filter);
    for (std::uint32_t x = 0; x < 4 * w; ++x) raw.push_back(static_cast<std::uint8_t>(x * 7 + y * 13));
  }
  return raw;
}

Bytes zlib(const Bytes& raw) {
  // The bound is the worst case; compress2 then sets n to the real size, and the resize drops the
  // unused tail, which would otherwise count as bytes after the stream.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(n);
  return out;
}

// A zlib stream of stored blocks, with `padding` empty stored blocks in front
// (5 bytes each): a way to make a valid picture of an exact size.
Bytes stored_zlib(const Bytes& raw, std::size_t padding) {
  Bytes out = {0x78, 0x01};
  auto block = [&](bool last, std::size_t at, std::size_t n) {
    // The low bit marks the last block and the two type bits above it stay 0 for "stored". The
    // length follows low byte first, then its one's complement, which inflate compares.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  };
  for (std::size_t i = 0; i < padding; ++i) block(false, 0, 0);
  // A stored block holds at most 65535 bytes, so the 128 x 513 = 65664 bytes of a 128 x 128
  // picture need two blocks, of 65535 and 129.
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    block(at + n == raw.size(), at, n);
  }
  // Covers the raw bytes only, so empty padding blocks leave it unchanged.
  put32(out, static_cast<std::uint32_t>(adler32(1L, raw.data(), static_cast<uInt>(raw.size()))));
  return out;
}

// Signature, IHDR, the stream split into `idats` chunks, IEND.
Bytes png(const Bytes& header, const Bytes& stream, std::size_t idats = 1) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  auto add = [&](const Bytes& c) { out.insert(out.end(), c.begin(), c.end()); };
  add(chunk("IHDR", header));
  // Rounded up so that the chunks hold the whole stream: 10 bytes in 4 chunks gives 3, 3, 3 and 1.
  std::size_t per = (stream.size() + idats - 1) / idats;
  for (std::size_t i = 0; i < idats; ++i) {
    std::size_t at = std::min(stream.size(), i * per);
    add(chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + per)))));
  }
  add(chunk("IEND", {}));
  return out;
}

Bytes icon(std::uint32_t w) { return png(ihdr(w, w), zlib(raw_image(w))); }

// Inserts `c` before the chunk that starts at the given byte offset.
Bytes insert_at(Bytes file, std::size_t at, const Bytes& c) {
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
  return file;
}

// The signature, then IHDR with 4 bytes of length, 4 of type, 13 of data and 4 of CRC: the offset
// of the first IDAT.
constexpr std::size_t kAfterIhdr = 8 + 25;

TEST(ProjectIconPng, AcceptsTheStrictForm) {
  EXPECT_TRUE(check_project_icon_png(icon(1)));
  EXPECT_TRUE(check_project_icon_png(icon(37)));
  EXPECT_TRUE(check_project_icon_png(icon(128)));
  EXPECT_TRUE(check_project_icon_png(png(ihdr(16, 16), zlib(raw_image(16)), 8)));
}

TEST(ProjectIconPng, SizeLimitIsInclusiveAt81920Bytes) {
  // A 128 x 128 picture in stored blocks, padded with empty blocks and spread
  // over IDAT chunks until the file has exactly the size wanted.
  const Bytes raw = raw_image(128);
  // A padding block adds 5 bytes and a further IDAT adds 12, which shifts the remainder modulo 5
  // by 2, so some count from 1 to 5 fits. For 81920 the base with one IDAT is 65737; five IDATs
  // make it 65785, and 3227 empty blocks fill the other 16135.
  auto of_size = [&](std::size_t want) -> Bytes {
    for (std::size_t idats = 1; idats <= 8; ++idats) {
      std::size_t base = png(ihdr(128, 128), stored_zlib(raw, 0), idats).size();
      if (want >= base && (want - base) % 5 == 0) {
        return png(ihdr(128, 128), stored_zlib(raw, (want - base) / 5), idats);
      }
    }
    // An empty result fails the size assertions below, so a missed size can't pass as a refusal.
    return {};
  };
  Bytes at_limit = of_size(81920), over = of_size(81921);
  ASSERT_EQ(at_limit.size(), 81920u);
  ASSERT_EQ(over.size(), 81921u);
  EXPECT_TRUE(check_project_icon_png(at_limit));
  EXPECT_FALSE(check_project_icon_png(over));
}

TEST(ProjectIconPng, RefusesEveryDeparture) {
  const Bytes good = icon(4);
  const Bytes raw = raw_image(4);
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
      {"wrong signature",
       [&] {
         Bytes b = good;
         b[1] = 'Q';
         return b;
       }()},
      {"tEXt", insert_at(good, kAfterIhdr, chunk("tEXt", {'a', 0, 'b'}))},
      {"PLTE", insert_at(good, kAfterIhdr, chunk("PLTE", {0, 0, 0}))},
      {"gAMA", insert_at(good, kAfterIhdr, chunk("gAMA", {0, 0, 0xB1, 0x8F}))},
      {"empty IDAT", insert_at(good, kAfterIhdr, chunk("IDAT", {}))},
      {"lower-case type",
       [&] {
         Bytes b = good;
         b[kAfterIhdr + 4] = 'i';
         return b;
       }()},
      {"nine IDAT", png(ihdr(4, 4), zlib(raw), 9)},
      {"IEND with data",
       [&] {
         Bytes b = good;
         // An IEND without data is 12 bytes long; it is replaced by one with a data byte and a
         // correct CRC.
         b.resize(b.size() - 12);
         Bytes end = chunk("IEND", {0});
         b.insert(b.end(), end.begin(), end.end());
         return b;
       }()},
      {"no IEND", Bytes(good.begin(), good.end() - 12)},
      {"byte after IEND",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()},
      {"IHDR crc",
       [&] {
         Bytes b = good;
         // The CRC of IHDR starts 4 + 4 + 13 = 21 bytes into the chunk.
         b[8 + 21] ^= 1;
         return b;
       }()},
      {"IDAT crc",
       [&] {
         Bytes b = good;
         // Just before the 12 bytes of IEND lies the last CRC byte of the IDAT.
         b[b.size() - 13] ^= 1;
         return b;
       }()},
      {"IEND crc",
       [&] {
         Bytes b = good;
         b.back() ^= 1;
         return b;
       }()},
      {"chunk length near 2^32",
       [&] {
         Bytes b = good;
         b[kAfterIhdr] = 0xff;
         b[kAfterIhdr + 1] = 0xff;
         b[kAfterIhdr + 2] = 0xff;
         // In 32 bits 0xfffffff8 + 8 would wrap to 0 and seem to fit; the walk adds in 64 bits.
         b[kAfterIhdr + 3] = 0xf8;
         return b;
       }()},
      {"IDAT before IHDR",
       [&] {
         Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
         for (const Bytes& c : {chunk("IDAT", zlib(raw)), chunk("IHDR", ihdr(4, 4)), chunk("IEND", {})})
           b.insert(b.end(), c.begin(), c.end());
         return b;
       }()},
      {"129 x 129", png(ihdr(129, 129), zlib(raw_image(129)))},
      {"0 x 0", png(ihdr(0, 0), zlib({}))},
      {"64 x 32", png(ihdr(64, 32), zlib(raw_image(64)))},
      {"16 bits", png(ihdr(4, 4, 16), zlib(raw))},
      {"colour type 2", png(ihdr(4, 4, 8, 2), zlib(raw))},
      {"interlaced", png(ihdr(4, 4, 8, 6, 0, 0, 1), zlib(raw))},
      {"stream ends before the last IDAT byte",
       [&] {
         Bytes s = zlib(raw);
         // The extra byte follows the Adler-32, so inflate ends the stream with input left over.
         s.push_back(0);
         return png(ihdr(4, 4), s, 2);
       }()},
      {"one byte short", png(ihdr(4, 4), zlib(Bytes(raw.begin(), raw.end() - 1)))},
      {"one byte long",
       [&] {
         Bytes r = raw;
         // Makes 69 bytes where 68 are expected; the spare byte in the output buffer lets the
         // excess show.
         r.push_back(0);
         return png(ihdr(4, 4), zlib(r));
       }()},
      {"cut-off stream",
       [&] {
         Bytes s = zlib(raw);
         // Removes the 4 bytes of Adler-32 and one byte of compressed data, so the stream never
         // reaches its end.
         s.resize(s.size() - 5);
         return png(ihdr(4, 4), s);
       }()},
      {"wrong adler-32",
       [&] {
         Bytes s = zlib(raw);
         s.back() ^= 1;
         return png(ihdr(4, 4), s);
       }()},
      {"row filter 5", png(ihdr(4, 4), zlib(raw_image(4, 5)))},
  };
  // The last case, row filter 5, inflates to the right size and is refused only by the libpng
  // decode.
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(check_project_icon_png(bytes)) << what;
}

TEST(ProjectIconIhdr, GivesTheWidthOfASquareRgbaHeaderOnly) {
  EXPECT_EQ(check_ihdr(ihdr(1, 1)), 1u);
  EXPECT_EQ(check_ihdr(ihdr(128, 128)), 128u);
  const std::pair<const char*, Bytes> refused[] = {
      {"129", ihdr(129, 129)},
      {"0", ihdr(0, 0)},
      {"not square", ihdr(64, 32)},
      {"16 bits", ihdr(8, 8, 16)},
      {"colour 2", ihdr(8, 8, 8, 2)},
      {"palette", ihdr(8, 8, 8, 3)},
      {"compression", ihdr(8, 8, 8, 6, 1)},
      {"filter method", ihdr(8, 8, 8, 6, 0, 1)},
      {"interlace", ihdr(8, 8, 8, 6, 0, 0, 1)},
      {"12 bytes",
       [] {
         Bytes b = ihdr(8, 8);
         // Leaves 12 bytes; the size test precedes every indexed read of the header.
         b.pop_back();
         return b;
       }()},
      {"width 2^32 - 1", ihdr(0xffffffffu, 0xffffffffu)},
  };
  for (const auto& [what, data] : refused) EXPECT_FALSE(check_ihdr(data)) << what;
}

TEST(ProjectIconHash, IsLowerHexSha256) {
  const Bytes abc = {'a', 'b', 'c'};
  // The published SHA-256 test value for "abc".
  EXPECT_EQ(api::project_icon_hash(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(api::project_icon_hash(icon(3)), api::project_icon_hash(icon(3)));
}

}  // namespace
}  // namespace zorvic::project_icon
