// The EXIF orientation reader on its own, on any bytes as a picture's EXIF
// segment: it answers an orientation from 1 to 8 or refuses the structure as
// unreadable, and the answer does not depend on the JPEG segment's prefix.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_target.hpp"
#include "project_icon/decoded.hpp"

using namespace zorvic::client::project_icon;

namespace {

// The orientation, or 0 for a refusal.
int orientation_of(std::span<const std::uint8_t> exif) {
  try {
    const int o = detail::exif_orientation(exif);
    FUZZ_CHECK(o >= 1 && o <= 8);
    return o;
  } catch (const detail::Refusal& r) {
    FUZZ_CHECK(r.code == IconError::Unreadable);
    return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bare = zorvic::fuzz::bytes(data, size);
  const int plain = orientation_of(bare);
  static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (size >= sizeof kPrefix && std::equal(kPrefix, kPrefix + sizeof kPrefix, data)) return 0;
  std::vector<std::uint8_t> prefixed(kPrefix, kPrefix + sizeof kPrefix);
  prefixed.insert(prefixed.end(), data, data + size);
  FUZZ_CHECK(orientation_of(prefixed) == plain);
  return 0;
}
