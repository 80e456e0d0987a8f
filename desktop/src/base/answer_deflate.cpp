#include "zorvic/desktop/answer_deflate.hpp"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <new>

namespace zorvic::desktop {
namespace {

// zlib's allocations come from the secrets' arena, each with its size in a
// header of one alignment unit (the arena takes the size back on release).
constexpr std::size_t kHeader = detail::kSecureAlignment;

voidpf wiping_alloc(voidpf, uInt items, uInt size) noexcept {
  const std::size_t n = static_cast<std::size_t>(items) * size;
  try {
    auto* block = static_cast<unsigned char*>(detail::secure_allocate(n + kHeader));
    std::memcpy(block, &n, sizeof n);
    return block + kHeader;
  } catch (const std::bad_alloc&) { return Z_NULL; }
}

void wiping_free(voidpf, voidpf p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  detail::secure_release(block, n + kHeader);
}

}  // namespace

std::optional<SecretString> deflate_raw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream z{};
  z.zalloc = wiping_alloc;
  z.zfree = wiping_free;
  // Level 1: the listing's records repeat their keys, which the fastest
  // level already finds; higher levels cost the main thread more than they
  // save the page.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::optional<SecretString> out;
  try {
    out.emplace(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  } catch (const std::bad_alloc&) {
    // Too little memory for the deflated bytes: the answer goes as it is.
    deflateEnd(&z);
    return std::nullopt;
  }
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const bool finished = deflate(&z, Z_FINISH) == Z_STREAM_END;
  deflateEnd(&z);
  if (!finished) return std::nullopt;
  out->resize(z.total_out);
  return out;
}

}  // namespace zorvic::desktop
