/*
 * Checks how start-up builds its context on a separate thread and how the process ends when
 * something fails. Endings are tested as death tests: the statement runs in a child process, and
 * the parent compares its exit status and what it wrote to standard error. Status 101 stands for a
 * panic in these tests.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <stdexcept>
#include <thread>

#include "zorvic/desktop/startup.hpp"

using namespace zorvic::desktop;

namespace {
// The death tests re-run the program for each statement: safe with threads.
struct ThreadsafeDeathTests : testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
// Registered while globals are initialised, so the style is set before a test runs. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);
}  // namespace

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  auto main_id = pthread_self();
  auto context = build_context_on_thread([&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so this is the stack it really got and not the
    // size asked for. The attribute object must be destroyed after use.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_id);
    ApplicationContext c;
    c.product_name = "built";
    return c;
  });
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->product_name, "built");
  EXPECT_TRUE(other_thread);
  // At least, not equal, because the system may round a stack size up.
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(StartupDeathTest, AContextThatFailsEndsWithStatus101AndOneLine) {
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  EXPECT_EXIT(build_context_on_thread([]() -> ApplicationContext { throw std::runtime_error("broken"); }),
              testing::ExitedWithCode(101), "generated application context panicked during creation");
}

TEST(StartupDeathTest, AThreadThatCannotStartEndsWithStatus101) {
  // A stack no system can give.
  EXPECT_EXIT(build_context_on_thread([] { return ApplicationContext(); }, std::size_t(1) << 62),
              testing::ExitedWithCode(101), "unable to create thread with 8MiB stack");
}

TEST(StartupDeathTest, PanicsAndEscapingExceptionsEndWithStatus101) {
  EXPECT_EXIT(panic("Failed to setup app: no home directory"), testing::ExitedWithCode(101),
              "Failed to setup app: no home directory");
  EXPECT_EXIT(
      {
        route_uncaught_exceptions_to_panic();
        std::thread([] { throw std::runtime_error("a broken invariant"); }).join();
      },
      testing::ExitedWithCode(101), "a broken invariant");
}

TEST(StartupDeathTest, ExitProcessEndsWithTheStatusWithoutRunningExitHandlers) {
  // The pattern "^$" asks for empty standard error, so a line from the exit handler would fail the
  // test.
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        exit_process(0);
      },
      testing::ExitedWithCode(0), "^$");
}

// After the first step of start-up the process leaves no core file and cannot
// be attached to: checked in a child, which then reports with its status.
TEST(StartupDeathTest, MemoryIsKeptOutOfCoreFilesAndOtherProcesses) {
  // The hard limit must be zero as well, or the process could raise its soft limit again. The
  // child reports through its status, 0 or 1.
  EXPECT_EXIT(
      {
        keep_memory_private();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        const bool private_memory = prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        exit_process(private_memory ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
