// Allocations that fail on purpose, for tests of what a program does when
// memory runs out. While a FailingAllocations lives, every allocation through
// operator new of `min_bytes` to `max_bytes` bytes, on any thread, throws
// std::bad_alloc; the others go on as usual, as they would on a machine whose
// memory is nearly gone (a large block fails first). A narrow range picks one
// allocation out of a process that makes many (the test server in the same
// process among them).
//
//   if (!testing::FailingAllocations::available()) GTEST_SKIP() << "...";
//   {
//     testing::FailingAllocations out_of_memory(64 << 20);
//     ... the step that must fail cleanly ...
//     EXPECT_GT(out_of_memory.failed(), 0u);
//   }
//   ... memory is back ...
//
// The hook replaces the program's operator new (a thin layer over malloc);
// it is linked into a test program only when the program uses this class. A
// sanitized build keeps its own allocator: there the hook does nothing and
// `available()` is false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvic::testing {

class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t min_bytes, std::size_t max_bytes = SIZE_MAX);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations have failed since this one began.
  std::size_t failed() const noexcept;
  // False where the hook cannot be installed (a sanitized build).
  static bool available() noexcept;
};

}  // namespace zorvic::testing
