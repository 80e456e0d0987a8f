// Containers for secrets: key material, passphrases, decrypted payloads and
// their JSON text, tokens. Every buffer they own is overwritten with zeros over
// its whole capacity before it is released, also when it is replaced because the
// container grows. Copies are allowed and are wiped the same way.
//
// Their memory comes from an arena of its own (secure_allocate below): pages
// that hold nothing but such blocks and are left out of core dumps. None of
// them keeps its content inside the object itself (no small-string buffer):
// an object moved, copied or destroyed leaves no secret behind in its own
// bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvic {

// Overwrites n bytes at p with zeros in a way the compiler may not remove.
void wipe(void* p, std::size_t n) noexcept;

// Compares two byte ranges in time that depends only on their lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

namespace detail {
// The secrets' arena. A block of `n` bytes (aligned to 16) from pages marked
// MADV_DONTDUMP that hold only such blocks; throws std::bad_alloc. Its usable
// size is secure_block_size(n) (at least n). secure_release wipes the whole
// block and takes the same `n` it was allocated with.
void* secure_allocate(std::size_t n);
void secure_release(void* p, std::size_t n) noexcept;
std::size_t secure_block_size(std::size_t n) noexcept;
inline constexpr std::size_t kSecureAlignment = 16;
}  // namespace detail

// An allocator that wipes every block it hands back (for standard containers of
// secrets, e.g. a list of keys); its blocks come from the secrets' arena.
template <class T>
struct WipingAllocator {
  static_assert(alignof(T) <= detail::kSecureAlignment);
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::secure_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::secure_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

namespace detail {
// A growable buffer of bytes that wipes every block it lets go of.
class WipeBuffer {
 public:
  WipeBuffer() noexcept = default;
  WipeBuffer(const WipeBuffer& o) { assign(o.p_, o.n_); }
  WipeBuffer(WipeBuffer&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  WipeBuffer& operator=(const WipeBuffer& o) {
    if (this != &o) assign(o.p_, o.n_);
    return *this;
  }
  WipeBuffer& operator=(WipeBuffer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ~WipeBuffer() { release(); }

  unsigned char* data() noexcept { return p_; }
  const unsigned char* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }
  std::size_t capacity() const noexcept { return cap_; }

  void reserve(std::size_t n);
  // Growing fills with zeros; shrinking wipes the tail.
  void resize(std::size_t n);
  void assign(const void* src, std::size_t n);
  void append(const void* src, std::size_t n);
  void push_back(unsigned char c) {
    if (n_ == cap_) reserve(cap_ < 16 ? 16 : cap_ * 2);
    p_[n_++] = c;
  }
  // Drops the last byte (wiped).
  void pop_back() noexcept { p_[--n_] = 0; }
  // Wipes the whole capacity; keeps it.
  void clear() noexcept {
    wipe(p_, cap_);
    n_ = 0;
  }

 private:
  void release() noexcept;
  unsigned char* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};
}  // namespace detail

// A growable byte string for secrets.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) { b_.resize(n); }
  // From any contiguous bytes: a span, a vector, an array.
  template <class R>
    requires(!std::is_same_v<std::remove_cvref_t<R>, SecretBytes> &&
             std::is_convertible_v<R &&, std::span<const std::uint8_t>>)
  SecretBytes(R&& bytes) {
    std::span<const std::uint8_t> s(bytes);
    b_.assign(s.data(), s.size());
  }
  SecretBytes(std::initializer_list<std::uint8_t> bytes) { b_.assign(bytes.begin(), bytes.size()); }
  static SecretBytes from(std::string_view s) {
    SecretBytes out;
    out.b_.assign(s.data(), s.size());
    return out;
  }

  std::uint8_t* data() noexcept { return b_.data(); }
  const std::uint8_t* data() const noexcept { return b_.data(); }
  std::size_t size() const noexcept { return b_.size(); }
  std::size_t capacity() const noexcept { return b_.capacity(); }
  bool empty() const noexcept { return b_.size() == 0; }
  std::uint8_t& operator[](std::size_t i) { return b_.data()[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return b_.data()[i]; }
  std::uint8_t* begin() noexcept { return b_.data(); }
  std::uint8_t* end() noexcept { return b_.data() + b_.size(); }
  const std::uint8_t* begin() const noexcept { return b_.data(); }
  const std::uint8_t* end() const noexcept { return b_.data() + b_.size(); }

  std::span<std::uint8_t> span() noexcept { return {b_.data(), b_.size()}; }
  std::span<const std::uint8_t> span() const noexcept { return {b_.data(), b_.size()}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(b_.data()), b_.size()}; }

  void reserve(std::size_t n) { b_.reserve(n); }
  // Shrinking wipes the bytes that are cut off; growing fills with zeros.
  void resize(std::size_t n) { b_.resize(n); }
  void push_back(std::uint8_t c) { b_.push_back(c); }
  void append(std::span<const std::uint8_t> bytes) { b_.append(bytes.data(), bytes.size()); }
  void append(std::string_view s) { b_.append(s.data(), s.size()); }
  // Wipes the whole capacity and leaves the container empty (capacity kept).
  void clear() noexcept { b_.clear(); }

  bool equals(std::span<const std::uint8_t> other) const noexcept { return constant_time_equal(span(), other); }

 private:
  detail::WipeBuffer b_;
};

// A growable UTF-8 text for secrets, kept NUL-terminated for C interfaces.
// Besides its own operations it offers the few of std::string that text
// builders use (operator[], back, pop_back, resize, insert at a position).
class SecretString {
 public:
  SecretString() = default;
  SecretString(std::string_view s) { append(s); }
  SecretString(const char* s) : SecretString(std::string_view(s)) {}
  SecretString(std::size_t n, char c) { assign(n, c); }

  std::string_view view() const noexcept {
    return b_.size() ? std::string_view(data(), b_.size() - 1) : std::string_view();
  }
  // Explicit: a plain string built from a secret would never be wiped, so a
  // copy must be asked for in writing (std::string(secret.view())).
  explicit operator std::string_view() const noexcept { return view(); }
  const char* c_str() const noexcept { return b_.size() ? data() : ""; }
  const char* data() const noexcept { return reinterpret_cast<const char*>(b_.data()); }
  char* data() noexcept { return reinterpret_cast<char*>(b_.data()); }
  std::size_t size() const noexcept { return b_.size() ? b_.size() - 1 : 0; }
  std::size_t capacity() const noexcept { return b_.capacity(); }
  bool empty() const noexcept { return size() == 0; }
  std::span<const std::uint8_t> bytes() const noexcept { return {b_.data(), size()}; }

  char* begin() noexcept { return data(); }
  char* end() noexcept { return data() + size(); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char& operator[](std::size_t i) noexcept { return data()[i]; }
  const char& operator[](std::size_t i) const noexcept { return data()[i]; }
  char back() const noexcept { return data()[size() - 1]; }

  void reserve(std::size_t n) { b_.reserve(n + 1); }
  // Throws std::bad_alloc with the text left as it was.
  void append(std::string_view s) {
    if (s.empty()) return;
    const std::size_t need = size() + s.size() + 1;
    if (need > b_.capacity()) {
      // Room first: the NUL may go only once nothing can fail. `s` may lie
      // inside this text; keep its offset across the move.
      const bool inside = b_.size() && s.data() >= data() && s.data() < data() + b_.size();
      const std::size_t offset = inside ? static_cast<std::size_t>(s.data() - data()) : 0;
      b_.reserve(std::max(need, 2 * b_.capacity()));
      if (inside) s = std::string_view(data() + offset, s.size());
    }
    if (b_.size()) b_.pop_back();  // the terminating NUL
    b_.append(s.data(), s.size());
    b_.push_back(0);
  }
  void append(const char* first, const char* last) { append(std::string_view(first, last - first)); }
  void append(const char* s, std::size_t n) { append(std::string_view(s, n)); }
  void push_back(char c) {
    if (b_.size() == 0) b_.push_back(0);
    b_.push_back(0);  // the new terminator; the old one takes the character
    b_.data()[b_.size() - 2] = static_cast<unsigned char>(c);
  }
  // Removes the last character (wiped).
  void pop_back() noexcept {
    b_.pop_back();
    b_.data()[b_.size() - 1] = 0;
  }
  // Growing fills with `c`; shrinking wipes what is cut off.
  void resize(std::size_t n, char c = '\0') {
    const std::size_t old = size();
    if (n == old) return;
    b_.resize(n + 1);
    if (n > old) std::fill(data() + old, data() + n, c);
    b_.data()[n] = 0;
  }
  void assign(std::size_t n, char c) {
    clear();
    resize(n, c);
  }
  void assign(std::string_view s) {
    clear();
    append(s);
  }
  void insert(std::size_t pos, std::string_view s) {
    const std::size_t old = size();
    resize(old + s.size());
    std::copy_backward(data() + pos, data() + old, data() + old + s.size());
    std::copy(s.begin(), s.end(), data() + pos);
  }
  SecretString& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  SecretString& operator+=(char c) {
    push_back(c);
    return *this;
  }
  // Wipes the whole capacity and leaves the text empty.
  void clear() noexcept { b_.clear(); }

  bool equals(std::string_view other) const noexcept { return constant_time_equal(view(), other); }
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.equals(b.view()); }

 private:
  detail::WipeBuffer b_;
};

// A fixed-size secret (a key): its bytes live in the secrets' arena, wiped when
// destroyed; assigning copies into the same block. A moved-from key keeps a
// block of its own (zeros).
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() : a_(static_cast<std::uint8_t*>(detail::secure_allocate(N))) { std::fill(a_, a_ + N, std::uint8_t{0}); }
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) : SecretArray() {
    std::copy(bytes.begin(), bytes.end(), a_);
  }
  ~SecretArray() { detail::secure_release(a_, N); }
  SecretArray(const SecretArray& o) : SecretArray() { std::copy(o.a_, o.a_ + N, a_); }
  SecretArray& operator=(const SecretArray& o) noexcept {
    if (this != &o) std::copy(o.a_, o.a_ + N, a_);
    return *this;
  }

  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t* data() noexcept { return a_; }
  const std::uint8_t* data() const noexcept { return a_; }
  std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(a_, N); }
  std::span<const std::uint8_t, N> span() const noexcept { return std::span<const std::uint8_t, N>(a_, N); }
  operator std::span<const std::uint8_t>() const noexcept { return {a_, N}; }
  std::uint8_t& operator[](std::size_t i) noexcept { return a_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return a_[i]; }
  bool equals(const SecretArray& o) const noexcept { return constant_time_equal(span(), o.span()); }

 private:
  std::uint8_t* a_;
};

using Key32 = SecretArray<32>;

}  // namespace zorvic
