/*
 * Tests the wiping buffers, the constant-time comparison, the poisoning Mutex and the Result type.
 * The wiping tests keep a raw pointer into the buffer and read it after the text is gone, which
 * works only while the object still owns the same storage.
 */
#include "zorvic/secure.hpp"
#include "zorvic/sync.hpp"
#include "zorvic/result.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace zorvic {
namespace {

TEST(SecretBytes, ClearWipesTheWholeCapacity) {
  SecretBytes b;
  // Far more than the 28 bytes appended, so the loop below also covers the unused part of the
  // buffer.
  b.reserve(100);
  b.append(std::string_view("correct horse battery staple"));
  const std::uint8_t* raw = b.data();
  std::size_t cap = b.capacity();
  b.clear();
  EXPECT_TRUE(b.empty());
  // An unchanged capacity suggests that the buffer was kept, which the reads through raw depend
  // on.
  EXPECT_EQ(b.capacity(), cap);
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST(SecretBytes, ShrinkingWipesTheCutOffTail) {
  SecretBytes b = SecretBytes::from("secret!!");
  const std::uint8_t* raw = b.data();
  b.resize(3);
  EXPECT_EQ(b.view(), "sec");
  // Three of the eight bytes stay, so indexes 3 to 7 must read zero.
  for (std::size_t i = 3; i < 8; ++i) ASSERT_EQ(raw[i], 0);
}

TEST(SecretString, BehavesAsTextAndWipesOnClear) {
  SecretString s("pass");
  s += "phrase";
  s.push_back('!');
  EXPECT_EQ(s.view(), "passphrase!");
  EXPECT_STREQ(s.c_str(), "passphrase!");
  EXPECT_EQ(s.size(), 11u);
  EXPECT_TRUE(s.equals("passphrase!"));
  EXPECT_FALSE(s.equals("passphrase?"));
  // Taken after the appends, since growing may move the text to another buffer.
  const char* raw = s.data();
  std::size_t cap = s.capacity();
  s.clear();
  EXPECT_TRUE(s.empty());
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(raw[i], 0);

  SecretString moved_from("abc");
  SecretString moved(std::move(moved_from));
  EXPECT_EQ(moved.view(), "abc");
  EXPECT_TRUE(moved_from.empty());  // NOLINT: checked on purpose
  EXPECT_STREQ(moved_from.c_str(), "");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_equal(std::string_view("abc"), std::string_view("abc")));
  EXPECT_FALSE(constant_time_equal(std::string_view("abc"), std::string_view("abd")));
  EXPECT_FALSE(constant_time_equal(std::string_view("abc"), std::string_view("ab")));
  EXPECT_TRUE(constant_time_equal(std::string_view(""), std::string_view("")));
}

TEST(Mutex, AnExceptionUnwindingThroughAGuardPoisonsTheLock) {
  Mutex<int> m(1);
  {
    auto g = m.lock();
    EXPECT_FALSE(g.poisoned());
    *g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    *g = 3;
    // Thrown while g is alive, so the guard is destroyed by unwinding, unlike in the block above.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  // A poisoned lock can still be taken; the guard only reports it.
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 3);  // the data is still there for callers that use it anyway
}

TEST(Mutex, TryLockNeverWaits) {
  Mutex<int> m(0);
  auto held = m.lock();
  // The lock is held by this very thread, so a call that waited would never return.
  EXPECT_FALSE(m.try_lock().has_value());
}

TEST(Result, CarriesValueOrError) {
  auto half = [](int x) -> Result<int, std::string> {
    if (x % 2) return Err(std::string("odd"));
    return x / 2;
  };
  auto a = half(4);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 2);
  auto b = half(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "odd");
  Result<void, std::string> done = Ok();
  EXPECT_TRUE(done);
  // The literal is converted to the std::string error type.
  Result<void, std::string> failed = Err("no");
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace zorvic
