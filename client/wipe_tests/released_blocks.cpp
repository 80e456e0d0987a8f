/*
 * Searches heap blocks for registered byte patterns as operator delete releases them, before they
 * go to free. A Watch copies its patterns into static tables and raises a count to publish them;
 * the replaced operators call the search, which reads that count first and does nothing at zero.
 * Matches go into atomic counters that the Watch reports. With ZORVIC_SANITIZED defined the
 * operators are left out, so a Watch counts nothing.
 */
#include "released_blocks.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "zorvic/sanitized_build.hpp"

namespace zorvic::testing::released_blocks {
namespace {

constexpr std::size_t kMaxPatterns = 8;
constexpr std::size_t kMaxPatternBytes = 128;

// Written only while the slot is not published (count below its index); read
// by any thread that releases a block.
unsigned char patterns[kMaxPatterns][kMaxPatternBytes];
std::size_t lengths[kMaxPatterns];
std::atomic<std::size_t> published{0};

std::atomic<std::size_t> hits{0};
std::atomic<std::size_t> first_pattern{0};
std::atomic<std::size_t> first_size{0};

// Runs inside operator delete, so it must neither throw nor allocate; the static tables and
// atomics keep it off the heap.
[[maybe_unused]] void look(const void* p) noexcept {
  const std::size_t n = published.load(std::memory_order_acquire);
  if (n == 0 || p == nullptr) return;
  // The usable size can exceed the size asked for, so the search also covers the slack at the end
  // of the block.
  const std::size_t size = malloc_usable_size(const_cast<void*>(p));
  for (std::size_t i = 0; i < n; ++i) {
    if (lengths[i] == 0 || lengths[i] > size) continue;
    if (memmem(p, size, patterns[i], lengths[i]) == nullptr) continue;
    // fetch_add returns the old value, so only the first match since the last reset records its
    // pattern and size.
    if (hits.fetch_add(1) == 0) {
      first_pattern.store(i);
      first_size.store(size);
    }
    // A block counts once even if it holds several patterns; the lowest index is the one reported.
    return;
  }
}

}  // namespace

#ifdef ZORVIC_SANITIZED
bool available() noexcept { return false; }
#else
bool available() noexcept { return true; }
#endif

Watch::Watch(std::initializer_list<std::string_view> list) {
  if (published.load() != 0) throw std::logic_error("one watch at a time");
  hits.store(0);
  for (std::string_view p : list) add(p);
}

Watch::~Watch() { published.store(0, std::memory_order_release); }

void Watch::add(std::string_view pattern) {
  const std::size_t i = published.load();
  if (i == kMaxPatterns || pattern.empty() || pattern.size() > kMaxPatternBytes)
    throw std::logic_error("pattern does not fit");
  std::memcpy(patterns[i], pattern.data(), pattern.size());
  lengths[i] = pattern.size();
  // Stored last: with three patterns published, slot 3 is filled before the count becomes 4, so a
  // concurrent release sees only complete slots.
  published.store(i + 1, std::memory_order_release);
}

std::size_t Watch::count() const noexcept { return hits.load(); }

std::string Watch::findings() const {
  // The constructor resets only hits, so without a match the first_ values may still be those of
  // an earlier watch.
  if (hits.load() == 0) return "";
  return std::to_string(hits.load()) + " released block(s) held a watched pattern unwiped; the first held pattern " +
         std::to_string(first_pattern.load()) + " in a block of " + std::to_string(first_size.load()) + " bytes";
}

}  // namespace zorvic::testing::released_blocks

#ifndef ZORVIC_SANITIZED
// The replaced deallocation functions: look, then hand the block back as the
// default ones would (the default operator new takes its blocks from malloc).
void operator delete(void* p) noexcept {
  zorvic::testing::released_blocks::look(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  zorvic::testing::released_blocks::look(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  zorvic::testing::released_blocks::look(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  zorvic::testing::released_blocks::look(p);
  std::free(p);
}
#endif
