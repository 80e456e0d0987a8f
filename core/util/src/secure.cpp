#include "zorvic/secure.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "zorvic/text.hpp"

namespace zorvic {

void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  return constant_time_equal(text::bytes_of(a), text::bytes_of(b));
}

namespace detail {

// The block comes from the secrets' arena, which wipes all of it (also what
// lies past the capacity asked for) when it is released.
void WipeBuffer::release() noexcept {
  secure_release(p_, cap_);
  p_ = nullptr;
  n_ = cap_ = 0;
}

// The arena's blocks come all zeros, so a fresh block is zeros past n_.
void WipeBuffer::reserve(std::size_t n) {
  if (n <= cap_) return;
  auto* fresh = static_cast<unsigned char*>(secure_allocate(n));
  if (n_) std::memcpy(fresh, p_, n_);
  std::size_t keep = n_;
  release();
  p_ = fresh;
  n_ = keep;
  cap_ = n;
}

void WipeBuffer::resize(std::size_t n) {
  if (n > cap_) {
    reserve(n < cap_ * 2 ? cap_ * 2 : n);  // a fresh block: zeros past n_ already
  } else if (n < n_) {
    wipe(p_ + n, n_ - n);
  } else if (n > n_) {
    std::memset(p_ + n_, 0, n - n_);
  }
  n_ = n;
}

void WipeBuffer::assign(const void* src, std::size_t n) {
  clear();
  append(src, n);
}

void WipeBuffer::append(const void* src, std::size_t n) {
  if (n == 0) return;
  auto* from = static_cast<const unsigned char*>(src);
  if (n_ + n > cap_) {
    // The source may be this buffer itself: keep its offset across the move.
    bool inside = p_ && from >= p_ && from < p_ + cap_;
    std::size_t offset = inside ? static_cast<std::size_t>(from - p_) : 0;
    reserve(n_ + n < cap_ * 2 ? cap_ * 2 : n_ + n);
    if (inside) from = p_ + offset;
  }
  std::memmove(p_ + n_, from, n);
  n_ += n;
}

}  // namespace detail
}  // namespace zorvic
