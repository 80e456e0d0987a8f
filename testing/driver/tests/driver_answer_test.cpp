// The driver's answer lines when memory runs out: an answer too large to be
// copied from the shell or written out is answered as a command error, and the
// driver goes on.
#include <gtest/gtest.h>

#include <utility>
#include <string>

#include "zorvic/json/json.hpp"
#include "zorvic/testing/command_driver.hpp"
#include "zorvic/testing/failing_allocation.hpp"

namespace zorvic::testing {
namespace {

TEST(DriverAnswer, AnAnswerTooLargeForTheMemoryLeftIsACommandError) {
  if (!FailingAllocations::available()) GTEST_SKIP() << "a sanitized build keeps its own allocator";
  const std::string big = "\"" + std::string(std::size_t(8) << 20, 'x') + "\"";
  // The shell's answer of each kind: resolved, rejected with a command error,
  // refused with a text.
  const std::pair<bool, bool> kinds[] = {{true, true}, {false, true}, {false, false}};
  // Where the memory runs out: copying the shell's answer, or writing its
  // line. Each gives the line and how many allocations failed.
  using Step = std::pair<std::string, std::size_t> (*)(const desktop::Answer&);
  const std::pair<const char*, Step> steps[] = {
      {"the copy",
       [](const desktop::Answer& a) {
         FailingAllocations out_of_memory(std::size_t(4) << 20);
         const DriverAnswer copied = DriverAnswer::of(a);
         return std::pair{copied.line(), out_of_memory.failed()};
       }},
      {"the line",
       [](const desktop::Answer& a) {
         const DriverAnswer copied = DriverAnswer::of(a);
         FailingAllocations out_of_memory(std::size_t(4) << 20);
         return std::pair{copied.line(), out_of_memory.failed()};
       }},
  };
  for (const auto& [ok, is_json] : kinds) {
    for (const auto& [where, step] : steps) {
      SCOPED_TRACE(std::string(ok ? "ok" : is_json ? "err" : "refused") + ", out of memory in " + where);
      const desktop::Answer answer{ok, is_json, SecretString(big)};
      const auto [line, failed] = step(answer);
      EXPECT_GT(failed, 0u);
      auto parsed = json::parse(line);
      ASSERT_TRUE(parsed) << line;
      const json::Value* err = parsed->find("err");
      ASSERT_NE(err, nullptr) << line;
      ASSERT_NE(err->find("code"), nullptr);
      EXPECT_EQ(err->find("code")->as_string()->view(), "error");
      EXPECT_EQ(err->find("message")->as_string()->view(), "out of memory: the answer could not be passed on");
      // With memory back, the same answer is passed on whole.
      EXPECT_GT(DriverAnswer::of(answer).line().size(), big.size());
    }
  }
}

}  // namespace
}  // namespace zorvic::testing
