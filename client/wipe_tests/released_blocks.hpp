// A look into every block of memory this test program lets go of through
// operator delete: a block that still holds one of the watched byte patterns
// (a planted passphrase, a secret's value) was released without being wiped.
// The program replaces operator delete for that; nothing of it is shipped.
//
//   released_blocks::Watch watch({"planted passphrase 7f3a"});
//   ... drive the operation ...
//   EXPECT_EQ(watch.findings(), "");
//
// Under a sanitizer the sanitizer's allocator owns operator delete: there the
// look is off and `available()` says so.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zorvic::testing::released_blocks {

// Whether this build looks into released blocks at all.
bool available() noexcept;

// Watches the patterns (at most 8, each at most 128 bytes) from construction
// to destruction, counting every released block that holds one. One watch at
// a time.
class Watch {
 public:
  explicit Watch(std::initializer_list<std::string_view> patterns);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Adds a pattern while the watch runs (a key derived during the test).
  void add(std::string_view pattern);
  // How many released blocks held a watched pattern so far.
  std::size_t count() const noexcept;
  // "" when none did; otherwise which pattern (by its index) and the size of
  // the first block that held it.
  std::string findings() const;
};

}  // namespace zorvic::testing::released_blocks
