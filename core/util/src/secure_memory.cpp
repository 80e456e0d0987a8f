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
// - larger blocks, up to kLargestKept, are mappings of a power of two of pages.
//   A released one is wiped (the pages its holder could use) and kept for the
//   next block of its size while the kept blocks come to at most kKeptBytes;
//   beyond that it is unmapped. Mapping, first touches and unmapping for each
//   use cost several times what sealing a value of tens of KiB does;
// - larger blocks still are mappings of their own, wiped and unmapped on
//   release.
// Every mapping is marked MADV_DONTDUMP when it is made, and a kept one keeps
// its marking. A kernel without the flag (before 3.4) only loses the marking.
// Every block is handed out all zeros: fresh pages are, and a released block
// is wiped before it is kept.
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
#include "zorvic/secure_arena.hpp"

namespace zorvic::detail {
namespace {

constexpr std::size_t kSmallest = 16;
constexpr std::size_t kLargest = 4096;
constexpr std::size_t kClasses = std::countr_zero(kLargest) - std::countr_zero(kSmallest) + 1;
constexpr std::size_t kSlabBytes = 64 * 1024;
constexpr std::size_t kLargestKept = kSecureLargestKept;
constexpr std::size_t kKeptBytes = kSecureKeptBytes;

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

// The mapping that holds a block of n bytes, kLargest < n <= kLargestKept: a
// power of two of pages.
std::size_t kept_mapping_size(std::size_t n) noexcept { return std::bit_ceil(round_to_pages(n)); }

std::size_t kept_class_of(std::size_t n) noexcept {
  return static_cast<std::size_t>(std::countr_zero(kept_mapping_size(n)) - std::countr_zero(kLargest));
}

constexpr std::size_t kKeptClasses = std::countr_zero(kLargestKept) - std::countr_zero(kLargest);

struct Arena {
  std::mutex mutex;
  std::array<SizeClass, kClasses> classes;
  // Released mappings by size (index 1: two pages, ... ), wiped; reserved so
  // that keeping one never allocates.
  std::array<std::vector<void*>, kKeptClasses + 1> kept;
  std::size_t kept_bytes = 0;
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

std::size_t secure_kept_bytes() noexcept {
  Arena& a = arena();
  std::lock_guard lock(a.mutex);
  return a.kept_bytes;
}

void* secure_allocate(std::size_t n) {
  if (n == 0) n = 1;
  if (n > kLargestKept) {
    if (n > std::numeric_limits<std::size_t>::max() - page_size()) throw std::bad_alloc();
    return map_undumped(round_to_pages(n));
  }
  Arena& a = arena();
  if (n > kLargest) {
    const std::size_t mapping = kept_mapping_size(n);
    {
      std::lock_guard lock(a.mutex);
      auto& kept = a.kept[kept_class_of(n)];
      if (!kept.empty()) {
        void* p = kept.back();
        kept.pop_back();
        a.kept_bytes -= mapping;
        return p;
      }
    }
    return map_undumped(mapping);
  }
  const std::size_t block = secure_block_size(n);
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
  if (n > kLargestKept) {
    munmap(p, block);
    return;
  }
  Arena& a = arena();
  if (n > kLargest) {
    const std::size_t mapping = kept_mapping_size(n);
    {
      std::lock_guard lock(a.mutex);
      auto& kept = a.kept[kept_class_of(n)];
      if (a.kept_bytes + mapping <= kKeptBytes) {
        try {
          // At most kKeptBytes / mapping entries, each reserved once.
          if (kept.capacity() == 0) kept.reserve(kKeptBytes / mapping);
          kept.push_back(p);
          a.kept_bytes += mapping;
          return;
        } catch (...) {  // no room for the entry: the block goes back to the system
        }
      }
    }
    munmap(p, mapping);
    return;
  }
  std::lock_guard lock(a.mutex);
  a.classes[class_of(n)].free.push_back(static_cast<unsigned char*>(p));
}

}  // namespace zorvic::detail
