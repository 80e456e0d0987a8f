// Picture normalisation: the refusals with their codes, the steps' sizes, the
// orientation, crop and first frame seen in the pixels, and that every answer
// is a stored-form PNG that normalises to itself.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "picture_fixtures.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/client/project_icon/normalize.hpp"

namespace zorvic::client::project_icon {
namespace {

using fixtures::Px;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Px solid(std::uint32_t, std::uint32_t) { return {10, 200, 30, 255}; }

// Four quadrants of distinct colours.
Px quadrants(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return {255, 0, 0, 255};  // red
  if (right && !bottom) return {0, 255, 0, 255};   // green
  if (!right && bottom) return {0, 0, 255, 255};   // blue
  return {255, 255, 255, 255};                     // white
}

bool near(Px a, Px b, int tolerance = 48) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

IconError refusal(const std::vector<std::uint8_t>& in) {
  auto r = normalize(in);
  EXPECT_FALSE(r) << "accepted";
  return r ? IconError::Empty : r.error();
}

// Every answer is the stored form, and the same bytes once more through normalize.
std::vector<std::uint8_t> accepted(const std::vector<std::uint8_t>& in) {
  auto r = normalize(in);
  EXPECT_TRUE(r) << "refused with code " << (r ? -1 : int(r.error()));
  if (!r) return {};
  EXPECT_LE(r->size(), kMaxOutputBytes);
  EXPECT_TRUE(zorvic::project_icon::check_project_icon_png(*r));
  auto again = normalize(*r);
  EXPECT_TRUE(again && *again == *r) << "not a fixed point";
  return *r;
}

TEST(ProjectIconNormalize, RefusalsAndTheirCodes) {
  std::vector<std::uint8_t> over(kMaxInputBytes + 1, 0);
  std::memcpy(over.data(), "\x89PNG\r\n\x1a\n", 8);
  std::vector<std::uint8_t> at_limit(kMaxInputBytes, 0);  // decoded, found damaged: not "too large"
  std::memcpy(at_limit.data(), "\x89PNG\r\n\x1a\n", 8);
  auto cut = fixtures::png(64, 64, [](std::uint32_t x, std::uint32_t y) {
    return Px{std::uint8_t(x * 3), std::uint8_t(y), 7, 255};
  });
  cut.resize(cut.size() / 2);
  auto cut_jpeg = fixtures::jpeg(64, 64, solid);
  cut_jpeg.resize(cut_jpeg.size() / 2);
  auto cut_webp = fixtures::webp_lossless(64, 64, solid);
  cut_webp.resize(cut_webp.size() / 2);
  // A header only: 16,385 x 10 pixels.
  auto wide = fixtures::png(16385, 10, solid, 0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
    IconError code;
  } cases[] = {
      {"nothing", {}, IconError::Empty},
      {"one byte over 20 MiB", over, IconError::TooLarge},
      {"exactly 20 MiB", at_limit, IconError::Unreadable},
      {"BMP", bytes_of("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00"), IconError::Unsupported},
      {"TIFF", bytes_of("II*\x00\x08\x00\x00\x00"), IconError::Unsupported},
      {"ICO", bytes_of(std::string_view("\x00\x00\x01\x00\x01\x00", 6)), IconError::Unsupported},
      {"text", bytes_of("a shopping list"), IconError::Unsupported},
      {"PNG cut off in its image data", cut, IconError::Unreadable},
      {"JPEG cut off", cut_jpeg, IconError::Unreadable},
      {"PNG wider than 16,384", wide, IconError::TooManyPixels},
      {"PNG signature alone", bytes_of("\x89PNG\r\n\x1a\n"), IconError::Unreadable},
      {"GIF header alone", bytes_of("GIF89a"), IconError::Unreadable},
      {"WebP cut off", cut_webp, IconError::Unreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(int(refusal(c.in)), int(c.code)) << c.what;
}

TEST(ProjectIconNormalize, TooManyDecodedBytesIsRefusedFromTheHeader) {
  // 7,300 x 7,300 RGBA is 213,160,000 bytes once decoded; the header says so.
  auto big = fixtures::png(7300, 1, solid);  // a real row, then the height patched in IHDR
  big[20] = 0;
  big[21] = 0;
  big[22] = 0x1c;
  big[23] = 0x84;  // 7300
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, big.data() + 12, 17));  // type and data of IHDR
  for (int i = 0; i < 4; ++i) big[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_EQ(refusal(big), IconError::TooManyPixels);
}

TEST(ProjectIconPlan, StepSizes) {
  struct Case {
    std::uint32_t w, h;
    int orientation;
    Plan want;
  } cases[] = {
      {100, 60, 1, {100, 60, 100, 60, 20, 0, 60, 60}},        {1000, 700, 1, {731, 512, 731, 512, 109, 0, 512, 128}},
      {4000, 3000, 6, {682, 512, 512, 682, 0, 85, 512, 128}}, {512, 900, 1, {512, 900, 512, 900, 0, 194, 512, 128}},
      {513, 900, 1, {512, 898, 512, 898, 0, 193, 512, 128}},  {128, 128, 8, {128, 128, 128, 128, 0, 0, 128, 128}},
      {129, 200, 5, {129, 200, 200, 129, 35, 0, 129, 128}},
  };
  for (const Case& c : cases) {
    const Plan p = plan(c.w, c.h, c.orientation);
    const Plan& w = c.want;
    EXPECT_EQ(std::tie(p.reduced_width, p.reduced_height, p.upright_width, p.upright_height, p.crop_x, p.crop_y, p.side,
                       p.output_side),
              std::tie(w.reduced_width, w.reduced_height, w.upright_width, w.upright_height, w.crop_x, w.crop_y, w.side,
                       w.output_side))
        << c.w << "x" << c.h << " orientation " << c.orientation;
  }
}

TEST(ProjectIconNormalize, SmallPictureIsCroppedNotEnlarged) {
  // Column x carries red = x: the 60 x 60 square must start at x = 20.
  auto in = fixtures::png(100, 60, [](std::uint32_t x, std::uint32_t y) {
    return Px{std::uint8_t(x), std::uint8_t(y), 0, 255};
  });
  auto out = fixtures::read_square(accepted(in));
  ASSERT_EQ(out.side, 60u);
  EXPECT_EQ(out.at(0, 0).r, 20);
  EXPECT_EQ(out.at(59, 59).r, 79);
  EXPECT_EQ(out.at(59, 59).g, 59);
}

TEST(ProjectIconNormalize, EveryFormatAndPixelLayout) {
  auto q64 = [](std::uint32_t x, std::uint32_t y) { return quadrants(x, y, 64, 64); };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
    std::uint32_t side;
  } cases[] = {
      {"PNG RGBA", fixtures::png(64, 64, q64), 64},
      {"PNG RGB 16-bit", fixtures::png(64, 64, q64, 2, 16), 64},
      {"PNG grey", fixtures::png(300, 200, q64, 0), 128},
      {"PNG grey and alpha", fixtures::png(64, 64, q64, 4), 64},
      {"JPEG", fixtures::jpeg(1000, 700, [](std::uint32_t x, std::uint32_t y) { return quadrants(x, y, 1000, 700); }),
       128},
      {"JPEG large",
       fixtures::jpeg(2600, 2100, [](std::uint32_t x, std::uint32_t y) { return quadrants(x, y, 2600, 2100); }), 128},
      {"GIF", fixtures::gif(40, 30, {{200, 10, 10, 255}}), 30},
      {"WebP", fixtures::webp_lossless(64, 64, q64), 64},
  };
  for (const Case& c : cases) {
    auto out = fixtures::read_square(accepted(c.in));
    EXPECT_EQ(out.side, c.side) << c.what;
  }
}

// A large PNG that is not interlaced is reduced row by row as it is decoded;
// an interlaced one is decoded whole and then reduced. The same pixels give
// the same bytes either way, in every pixel layout.
TEST(ProjectIconNormalize, APngReducedWhileDecodingMatchesOneReducedWhole) {
  auto pattern = [](std::uint32_t x, std::uint32_t y) {
    const Px q = quadrants(x, y, 1100, 700);
    return Px{static_cast<std::uint8_t>(q.r ^ (x * 7)), static_cast<std::uint8_t>(q.g ^ (y * 5)),
              static_cast<std::uint8_t>(q.b ^ ((x + y) * 3)), static_cast<std::uint8_t>(128 + (x * y) % 128)};
  };
  const struct {
    const char* what;
    int colour_type, bit_depth;
  } layouts[] = {{"RGBA", 6, 8},        {"RGBA 16-bit", 6, 16}, {"RGB", 2, 8},
                 {"RGB 16-bit", 2, 16}, {"grey", 0, 8},         {"grey and alpha", 4, 8}};
  for (const auto& l : layouts) {
    auto rows = fixtures::png(1100, 700, pattern, l.colour_type, l.bit_depth);
    auto whole = fixtures::png(1100, 700, pattern, l.colour_type, l.bit_depth, true);
    EXPECT_EQ(accepted(rows), accepted(whole)) << l.what;
    rows.resize(rows.size() * 2 / 3);
    EXPECT_EQ(refusal(rows), IconError::Unreadable) << l.what << " cut off";
  }
}

TEST(ProjectIconNormalize, QuadrantsStayInPlaceThroughTheResize) {
  auto in = fixtures::png(1000, 1000, [](std::uint32_t x, std::uint32_t y) { return quadrants(x, y, 1000, 1000); });
  auto out = fixtures::read_square(accepted(in));
  ASSERT_EQ(out.side, 128u);
  EXPECT_TRUE(near(out.at(20, 20), {255, 0, 0, 255}, 2));
  EXPECT_TRUE(near(out.at(107, 20), {0, 255, 0, 255}, 2));
  EXPECT_TRUE(near(out.at(20, 107), {0, 0, 255, 255}, 2));
  EXPECT_TRUE(near(out.at(107, 107), {255, 255, 255, 255}, 2));
}

TEST(ProjectIconNormalize, EachExifOrientationStandsThePictureUpright) {
  // Where the stored quadrants (TL red, TR green, BL blue, BR white) land once
  // the picture is turned as its orientation asks.
  const Px red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  struct Case {
    int orientation;
    Px tl, tr, bl, br;
  } cases[] = {
      {1, red, green, blue, white}, {2, green, red, white, blue}, {3, white, blue, green, red},
      {4, blue, white, red, green}, {5, red, blue, green, white}, {6, blue, red, white, green},
      {7, white, green, blue, red}, {8, green, white, red, blue},
  };
  for (const Case& c : cases) {
    auto in = fixtures::jpeg(
        64, 64, [](std::uint32_t x, std::uint32_t y) { return quadrants(x, y, 64, 64); }, c.orientation);
    auto out = fixtures::read_square(accepted(in));
    ASSERT_EQ(out.side, 64u);
    EXPECT_TRUE(near(out.at(12, 12), c.tl)) << "orientation " << c.orientation << " top left";
    EXPECT_TRUE(near(out.at(52, 12), c.tr)) << "orientation " << c.orientation << " top right";
    EXPECT_TRUE(near(out.at(12, 52), c.bl)) << "orientation " << c.orientation << " bottom left";
    EXPECT_TRUE(near(out.at(52, 52), c.br)) << "orientation " << c.orientation << " bottom right";
  }
}

TEST(ProjectIconNormalize, AnimatedGifGivesItsFirstFrame) {
  auto out = fixtures::read_square(accepted(fixtures::gif(20, 20, {{250, 0, 0, 255}, {0, 0, 250, 255}})));
  EXPECT_TRUE(near(out.at(10, 10), {250, 0, 0, 255}, 0));
}

// A chunk of the PNG layout: length, type, data, CRC over type and data.
std::vector<std::uint8_t> png_chunk(std::string_view type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  return out;
}

// A zlib stream that inflates to `size` zero bytes (about a thousandth of it).
std::vector<std::uint8_t> zeros_deflated(std::size_t size) {
  std::vector<std::uint8_t> out;
  const std::vector<std::uint8_t> block(1 << 20, 0);
  std::vector<std::uint8_t> room(64 * 1024);
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  int rc = Z_OK;
  for (std::size_t left = size; rc != Z_STREAM_END;) {
    const std::size_t n = std::min(left, block.size());
    left -= n;
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = room.data();
      z.avail_out = static_cast<uInt>(room.size());
      rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), room.data(), room.data() + (room.size() - z.avail_out));
    } while (z.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

// The most this process has held in memory since the mark was last reset.
std::size_t peak_resident_bytes(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Text chunks are never shown, so they are never inflated: a picture that
// carries a compressed text of 128 MiB before its pixels and another after
// them (both a few hundred kilobytes on disk) is taken in a moment, in a few
// megabytes.
TEST(ProjectIconNormalize, CompressedTextChunksAreNotInflated) {
  const auto deflated = zeros_deflated(std::size_t(128) << 20);
  std::vector<std::uint8_t> ztxt{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, method 0
  ztxt.insert(ztxt.end(), deflated.begin(), deflated.end());
  std::vector<std::uint8_t> itxt{'X', 'M', 'L', 0, 1, 0, 0, 0};  // keyword, compressed, method 0, no language
  itxt.insert(itxt.end(), deflated.begin(), deflated.end());
  const auto plain = fixtures::png(48, 48, solid);
  // After the signature and IHDR (8 + 25 bytes), and before IEND (the last 12).
  std::vector<std::uint8_t> in(plain.begin(), plain.begin() + 33);
  const auto before = png_chunk("zTXt", ztxt), after = png_chunk("iTXt", itxt);
  in.insert(in.end(), before.begin(), before.end());
  in.insert(in.end(), plain.begin() + 33, plain.end() - 12);
  in.insert(in.end(), after.begin(), after.end());
  in.insert(in.end(), plain.end() - 12, plain.end());
  ASSERT_LT(in.size(), std::size_t(1) << 20);

  const std::size_t resident = peak_resident_bytes(true);
  const auto start = std::chrono::steady_clock::now();
  auto out = normalize(in);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::size_t peak = peak_resident_bytes(false);
  ASSERT_TRUE(out) << "refused with code " << int(out.error());
  EXPECT_EQ(*out, *normalize(plain));
  EXPECT_LT(peak - std::min(peak, resident), std::size_t(32) << 20);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(ProjectIconNormalize, TransparencySurvivesWithoutColourBleeding) {
  // Left half fully transparent (with a loud colour underneath), right half opaque grey.
  auto in = fixtures::png(400, 400, [](std::uint32_t x, std::uint32_t) {
    return x < 200 ? Px{255, 0, 255, 0} : Px{100, 100, 100, 255};
  });
  auto out = fixtures::read_square(accepted(in));
  EXPECT_EQ(out.at(10, 60).a, 0);
  EXPECT_EQ(out.at(120, 60).a, 255);
  // Next to the edge the colour stays grey: the transparent magenta does not leak in.
  const Px edge = out.at(66, 60);
  EXPECT_GT(edge.a, 0);
  EXPECT_TRUE(near(edge, {100, 100, 100, edge.a}, 3));
}

}  // namespace
}  // namespace zorvic::client::project_icon
