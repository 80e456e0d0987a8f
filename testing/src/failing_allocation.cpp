#include "zorvic/testing/failing_allocation.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "zorvic/sanitized_build.hpp"

namespace zorvic::testing {
namespace {

std::atomic<std::size_t> fail_from{SIZE_MAX};  // the sizes that fail
std::atomic<std::size_t> fail_to{SIZE_MAX};
std::atomic<std::size_t> failures{0};

}  // namespace

FailingAllocations::FailingAllocations(std::size_t min_bytes, std::size_t max_bytes) {
  failures.store(0);
  fail_to.store(max_bytes);
  fail_from.store(min_bytes);
}

FailingAllocations::~FailingAllocations() { fail_from.store(SIZE_MAX); }

std::size_t FailingAllocations::failed() const noexcept { return failures.load(); }

bool FailingAllocations::available() noexcept {
#ifdef ZORVIC_SANITIZED
  return false;
#else
  return true;
#endif
}

}  // namespace zorvic::testing

#ifndef ZORVIC_SANITIZED
// The other forms of operator new (arrays, nothrow) come here through the
// standard library's own definitions; the default operator delete frees what
// malloc gave.
void* operator new(std::size_t n) {
  if (n >= zorvic::testing::fail_from.load(std::memory_order_relaxed) &&
      n <= zorvic::testing::fail_to.load(std::memory_order_relaxed)) {
    zorvic::testing::failures.fetch_add(1);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
#endif
