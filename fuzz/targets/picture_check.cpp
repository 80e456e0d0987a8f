// The stored-picture check, on any bytes as a picture the server sent: a
// picture it passes has an IHDR its own rule passes, with a side of 1 to 128.
// The input is checked as it came and again with every chunk's CRC made right,
// so that mutations reach the rules behind the checksums.
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "fuzz_target.hpp"
#include "zorvic/checks/project_icon.hpp"

using namespace zorvic;

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The bytes with the CRC of each whole chunk after the signature rewritten;
// a cut-off last chunk is left as it is.
std::vector<std::uint8_t> with_crcs_fixed(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out(in.begin(), in.end());
  std::size_t pos = 8;
  while (pos + 12 <= out.size()) {
    const std::uint64_t len = be32(&out[pos]);
    if (pos + 12 + len > out.size()) break;
    const uLong crc = crc32(crc32(0L, &out[pos + 4], 4), &out[pos + 8], static_cast<uInt>(len));
    for (int i = 0; i < 4; ++i) out[pos + 8 + len + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    pos += 12 + len;
  }
  return out;
}

void check(std::span<const std::uint8_t> png) {
  (void)project_icon::check_ihdr(png);
  if (!project_icon::check_project_icon_png(png)) return;
  FUZZ_CHECK(png.size() <= project_icon::kMaxPngBytes);
  // Signature (8), the IHDR chunk's length and type (8), then its 13 bytes.
  const auto side = project_icon::check_ihdr(png.subspan(16, 13));
  FUZZ_CHECK(side.has_value() && *side >= 1 && *side <= project_icon::kMaxSide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto png = fuzz::bytes(data, size);
  check(png);
  if (size <= 8) return 0;
  const auto fixed = with_crcs_fixed(png);
  check(fixed);
  return 0;
}
