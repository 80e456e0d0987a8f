// The driver's answer lines when memory runs out: an answer too large to be
// written out is answered as a command error, and the driver goes on.
#include <gtest/gtest.h>

#include <string>

#include "zorvic/json/json.hpp"
#include "zorvic/testing/command_driver.hpp"
#include "zorvic/testing/failing_allocation.hpp"

namespace zorvic::testing {
namespace {

TEST(DriverAnswer, ALineTooLargeForTheMemoryLeftIsACommandError) {
  if (!FailingAllocations::available()) GTEST_SKIP() << "a sanitized build keeps its own allocator";
  const std::string big = "\"" + std::string(std::size_t(8) << 20, 'x') + "\"";
  const DriverAnswer kinds[] = {
      {DriverAnswer::Kind::ok, big}, {DriverAnswer::Kind::err, big}, {DriverAnswer::Kind::refused, big}};
  for (const DriverAnswer& answer : kinds) {
    SCOPED_TRACE(static_cast<int>(answer.kind));
    std::string line;
    {
      FailingAllocations out_of_memory(std::size_t(4) << 20);
      line = answer.line();
      EXPECT_GT(out_of_memory.failed(), 0u);
    }
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed) << line;
    const json::Value* err = parsed->find("err");
    ASSERT_NE(err, nullptr) << line;
    ASSERT_NE(err->find("code"), nullptr);
    EXPECT_EQ(err->find("code")->as_string()->view(), "error");
    EXPECT_EQ(err->find("message")->as_string()->view(), "out of memory: the answer could not be passed on");
    // With memory back, the same answer is written whole.
    EXPECT_GT(answer.line().size(), big.size());
  }
}

}  // namespace
}  // namespace zorvic::testing
