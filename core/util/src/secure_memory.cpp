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
//
// What the arena guarantees, and what it does not:
// - no block is in a core dump (MADV_DONTDUMP), on every kernel since 3.4;
// - every block is wiped before its pages are reused or handed back;
// - every mapping is locked in memory (mlock) when it is made, so that its
//   pages are never written to swap, as long as the system allows it: an
//   unprivileged process may lock only RLIMIT_MEMLOCK bytes (often 8 MiB,
//   on older systems 64 KiB), and past that a mapping is used unlocked. That
//   never fails an allocation: the first refusal is noted once (see
//   on_secure_lock_refused) and the secrets in the unlocked pages may then
//   reach swap. Locking does not keep pages out of a hibernation image;
// - unlike libsodium's guarded allocations, blocks have no guard pages and no
//   canaries: small blocks share slabs, so an overrun of one block reaches
//   its neighbour. The containers never write past their size.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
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

// The first refusal to lock a mapping, and whether it has been passed on.
std::atomic<int> lock_refusal{0};  // its errno; 0: none so far
std::atomic<bool> refusal_noted{false};
std::atomic<void (*)(int) noexcept> refusal_note{nullptr};

// Tells the note of a refusal, once, when both are there. Called with no lock
// of the arena held: the note may allocate from it.
void note_lock_refusal() noexcept {
  const int error = lock_refusal.load(std::memory_order_relaxed);
  if (error == 0) return;
  auto* note = refusal_note.load();
  if (note && !refusal_noted.exchange(true)) note(error);
}

void* map_undumped(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)madvise(p, bytes, MADV_DONTDUMP);
  if (mlock(p, bytes) != 0) {
    int none = 0;
    lock_refusal.compare_exchange_strong(none, errno == 0 ? EPERM : errno);
  }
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

void on_secure_lock_refused(void (*note)(int error) noexcept) noexcept {
  refusal_note.store(note);
  note_lock_refusal();
}

namespace {

void* allocate_block(std::size_t n) {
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

}  // namespace

void* secure_allocate(std::size_t n) {
  if (n == 0) n = 1;
  void* p = allocate_block(n);
  note_lock_refusal();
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
