// The memory of the wiping containers: pages of their own, marked so that a
// core dump leaves them out.
//
// madvise works on whole pages, and a page that the general heap shares
// between a secret and other objects cannot be marked for the secret alone
// (nor unmarked when the secret goes while the others stay). So the wiping
// containers take their blocks from this arena, whose pages hold nothing but
// such blocks:
// - blocks of up to kLargest bytes come from slabs of kSlabBytes, carved into
//   one size class per power of two; a released block is wiped and kept for
//   the next block of its class (the slabs are never handed back, as a heap's
//   pages are not), and its free-list entry is kept outside the block, so a
//   released block is all zeros;
// - larger blocks are mappings of their own, wiped and unmapped on release.
// Every mapping is marked MADV_DONTDUMP when it is made. A kernel without the
// flag (before 3.4) only loses the marking.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "zorvic/secure.hpp"

namespace zorvic::detail {
namespace {

constexpr std::size_t kSmallest = 16;
constexpr std::size_t kLargest = 4096;
constexpr std::size_t kClasses = std::countr_zero(kLargest) - std::countr_zero(kSmallest) + 1;
constexpr std::size_t kSlabBytes = 64 * 1024;

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_to_pages(std::size_t n) noexcept {
  const std::size_t page = page_size();
  return (n + page - 1) / page * page;
}

void* map_undumped(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)madvise(p, bytes, MADV_DONTDUMP);
  return p;
}

std::size_t class_of(std::size_t n) noexcept {
  const std::size_t block = n <= kSmallest ? kSmallest : std::bit_ceil(n);
  return static_cast<std::size_t>(std::countr_zero(block) - std::countr_zero(kSmallest));
}

struct SizeClass {
  std::vector<unsigned char*> free;  // released blocks, wiped
  unsigned char* next = nullptr;      // the unused rest of the newest slab
  unsigned char* end = nullptr;
  std::size_t carved = 0;            // blocks in all of this class's slabs
};

struct Arena {
  std::mutex mutex;
  std::array<SizeClass, kClasses> classes;
};

// Never destroyed: containers with static storage may release their blocks
// after every other static object is gone.
Arena& arena() {
  static Arena* const instance = new Arena;
  return *instance;
}

}  // namespace

std::size_t secure_block_size(std::size_t n) noexcept {
  if (n == 0) return 0;
  if (n > kLargest) return round_to_pages(n);
  return kSmallest << class_of(n);
}

void* secure_allocate(std::size_t n) {
  if (n == 0) n = 1;
  if (n > kLargest) {
    if (n > std::numeric_limits<std::size_t>::max() - page_size()) throw std::bad_alloc();
    return map_undumped(round_to_pages(n));
  }
  const std::size_t block = secure_block_size(n);
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  SizeClass& c = a.classes[class_of(n)];
  if (!c.free.empty()) {
    unsigned char* p = c.free.back();
    c.free.pop_back();
    return p;
  }
  if (c.next == c.end) {
    // Room for every block of every slab of the class, so that a release
    // never allocates (reserved first: a failure leaves the class as it was).
    c.free.reserve(c.carved + kSlabBytes / block);
    auto* slab = static_cast<unsigned char*>(map_undumped(kSlabBytes));
    c.carved += kSlabBytes / block;
    c.next = slab;
    c.end = slab + kSlabBytes;
  }
  unsigned char* p = c.next;
  c.next += block;
  return p;
}

void secure_release(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (n == 0) n = 1;
  const std::size_t block = secure_block_size(n);
  wipe(p, block);
  if (n > kLargest) {
    munmap(p, block);
    return;
  }
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  a.classes[class_of(n)].free.push_back(static_cast<unsigned char*>(p));
}

}  // namespace zorvic::detail
